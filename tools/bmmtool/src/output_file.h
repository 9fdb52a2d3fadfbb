// Outputs that appear complete or not at all, and the lock of a stream changed in place.
//
// A regular file (or a name not taken yet) is written to a temporary file in the same folder and
// renamed over the name only when complete, keeping the permissions of the file it replaces; a
// failure, an exception or a terminating signal removes the temporary file and leaves the old
// file as it was. Standard output ("-") and files that are not regular (devices, pipes) are
// written directly and never removed. An input and an output naming the same file work: the
// input is read whole before the rename.
#ifndef BMMTOOL_OUTPUT_FILE_H_
#define BMMTOOL_OUTPUT_FILE_H_

#include <bmm/ibitmap_stream.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace bmmtool {

class OutputFile {
 public:
  explicit OutputFile(const std::string& path);
  ~OutputFile();  // removes the temporary file unless committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // The name for messages ("(standard output)" for "-").
  const std::string& name() const { return name_; }

  // Bytes written in order (pictures). Use either file() or stream(), not both.
  std::FILE* file();
  // A random-access stream for the library to write (bitmap streams, whose header is written
  // last). For standard output and other non-regular outputs it is a temporary file that
  // commit() copies out, so the stream is never held in memory.
  std::shared_ptr<kiv::ctlrsvc::bmm::IBitmapStream> stream();

  // Makes the output final; throws when any write failed. Nothing of it stays when commit is
  // not reached.
  void commit();

 private:
  enum class Kind { kStandardOutput, kDirect, kReplace };
  void openTemporary(const std::string& directory);
  void fail(const std::string& what, int error) const;

  std::string path_, name_;
  Kind kind_ = Kind::kReplace;
  std::string temporary_;  // our file until commit renames or copies it, "" once gone
  int fd_ = -1;            // the temporary file, unless file_ was made on it
  std::FILE* file_ = nullptr;
  std::shared_ptr<kiv::ctlrsvc::bmm::IBitmapStream> stream_;
  bool haveMode_ = false;
  unsigned mode_ = 0;
  bool committed_ = false;
};

// Holds an exclusive advisory lock (flock) on a file that a command changes in place, so a
// second command on the same file waits until the first is done. On a failure or a terminating
// signal before release(), the file is cut back to the length it had when Restore was called.
class FileLock {
 public:
  explicit FileLock(const std::string& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // From now until keep(), a failure cuts the file back to `length` bytes.
  void restoreOnFailure(std::int64_t length);
  void keep();  // the change is complete: nothing to cut back

 private:
  int fd_ = -1;
  std::int64_t restoreLength_ = -1;
};

// While it lives, SIGTERM, SIGINT and SIGHUP wait: a change that must not be undone halfway
// (the directory entry of a stream changed in place, and forgetting what to cut back) runs
// whole.
class TerminatingSignalsBlocked {
 public:
  TerminatingSignalsBlocked();
  ~TerminatingSignalsBlocked();
  TerminatingSignalsBlocked(const TerminatingSignalsBlocked&) = delete;
  TerminatingSignalsBlocked& operator=(const TerminatingSignalsBlocked&) = delete;

 private:
  sigset_t old_;
};

// Sets up what every command needs: the temporary files and the length to restore are cleaned
// up on SIGTERM, SIGINT and SIGHUP, and a file-size limit makes writes fail (SIGXFSZ ignored)
// instead of killing the tool with the temporary file left behind.
void InstallSignalCleanup();

}  // namespace bmmtool

#endif  // BMMTOOL_OUTPUT_FILE_H_
