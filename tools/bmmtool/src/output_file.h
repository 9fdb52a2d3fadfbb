// Outputs that appear complete or not at all, and the lock of a stream changed in place.
//
// A regular file (or a name not taken yet) is written to a temporary file in the same folder and
// takes the name only when complete: an unnamed file (O_TMPFILE) linked in at the end where the
// filesystem has them, else a hidden named one; the permissions of the file it replaces are kept,
// a new file gets 0666 less the umask, and a symlink is written through (a dangling one's target
// is created). A failure, an exception or a catchable terminating signal leaves the old file as it
// was and no temporary file behind; a kill leaves the old file or the new one, and with an unnamed
// temporary nothing else. A file the user cannot write is refused, as the shell's `>` refuses it.
// Where no temporary can be made beside the file (a folder the user cannot write, a name too
// long) or the rename cannot replace it (a bind-mounted file), a writable file is written in
// place at the end, as the shell's `>` would.
//
// Names of this process's descriptors ("-", /dev/stdout, /dev/stderr, /dev/fd/N,
// /proc/self/fd/N) are written through that descriptor, as standard output is: what a `>> log`
// held stays. Other outputs that are not regular files (pipes, sockets, ttys, devices) are written
// directly and never removed. An input and an output naming the same file work: the input is read
// whole before the output takes the name.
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

  // Refuses (status 2) an output that is a terminal: a stream or a picture written there is of
  // no use and can upset it. A descriptor of this process (standard output) is looked at now,
  // a device named by path when it is opened, before anything is written to it. Call before
  // anything is written, unless the user forced it.
  void refuseTerminal();

  // Bytes written in order (pictures), through a buffer of a megabyte. Use either file() or
  // stream(), not both.
  std::FILE* file();
  // A random-access stream for the library to write (bitmap streams, whose header is written
  // last). For standard output and other non-regular outputs it is a temporary file that
  // commit() copies out, so the stream is never held in memory.
  std::shared_ptr<kiv::ctlrsvc::bmm::IBitmapStream> stream();

  // Throws the stream's own write failure ("No space left on device"), if it had one: the cause
  // to report rather than what a check of the short stream then says.
  void throwIfWriteFailed() const;

  // Makes the output final; throws when any write failed. Nothing of it stays when commit is
  // not reached.
  void commit();

 private:
  enum class Kind {
    kDescriptor,  // a descriptor of this process (standard output included): written through
    kDirect,      // a pipe, socket, tty or device opened by name: written directly
    kReplace,     // a regular file: a temporary in its folder takes the name at the end
    kInPlace      // a regular file without a temporary beside it: written over at the end
  };
  bool openTemporary(const std::string& directory, bool spool);
  void openDestination();
  void openFile();
  void bufferedOutput();
  void copyOut(int to);
  void linkOver();
  void fail(const std::string& what, int error) const;
  void failIfTerminal(int fd) const;

  std::string path_, name_;
  Kind kind_ = Kind::kReplace;
  int descriptor_ = -1;    // kDescriptor: the descriptor written through
  std::string temporary_;  // a named temporary until it takes the name or is removed, else ""
  bool unnamed_ = false;   // fd_ is an O_TMPFILE file, linked in by commit
  bool spooled_ = false;   // fd_ is a spool that commit copies to the destination
  int fd_ = -1;            // the temporary file
  bool fileOnTemporary_ = false;  // file_ was made on fd_ and closes it
  int out_ = -1;                  // kDirect, kInPlace: the destination once opened
  std::FILE* file_ = nullptr;
  std::unique_ptr<char[]> buffer_;  // file_'s buffer, freed after file_ is closed
  std::shared_ptr<kiv::ctlrsvc::bmm::IBitmapStream> stream_;
  bool haveMode_ = false;
  unsigned mode_ = 0;
  bool committed_ = false;
  bool refuseTerminal_ = false;  // refuseTerminal(): a terminal opened by name is refused too
};

// Holds an exclusive advisory lock (flock) on a file that a command rewrites, so a second
// command on the same file waits until the first is done. The lock is taken on the file the name
// holds once it is granted: a file replaced by the command before (a new inode under the name)
// is locked anew, so the waiter reads what the first command wrote.
class FileLock {
 public:
  explicit FileLock(const std::string& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};

// While it lives, the terminating signals that the tool catches wait: a step that must not be
// cut in half (making a temporary file and remembering it) runs whole.
class TerminatingSignalsBlocked {
 public:
  TerminatingSignalsBlocked();
  ~TerminatingSignalsBlocked();
  TerminatingSignalsBlocked(const TerminatingSignalsBlocked&) = delete;
  TerminatingSignalsBlocked& operator=(const TerminatingSignalsBlocked&) = delete;

 private:
  sigset_t old_;
};

// Sets up what every command needs: named temporary files are removed on SIGTERM, SIGINT,
// SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2 and SIGALRM; a closed pipe and a file-size limit make writes
// fail (SIGPIPE and SIGXFSZ ignored) so the tool reports them and exits with status 2 instead of
// dying with a temporary file left behind.
void InstallSignalCleanup();

}  // namespace bmmtool

#endif  // BMMTOOL_OUTPUT_FILE_H_
