#include "output_file.h"

#include <bmm/file_bitmap_stream.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tool_error.h"

namespace bmmtool {

namespace {

using kiv::ctlrsvc::bmm::FileBitmapStream;

// The terminating signals the tool catches to remove its named temporary files. SIGKILL cannot
// be caught: an unnamed temporary is what keeps a kill from leaving one behind.
constexpr int kTerminatingSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM};

// The named temporary files not yet renamed, kept where the handler can reach them without
// allocating.
constexpr int kSlots = 4;
struct CleanupSlot {
  char path[PATH_MAX];
  volatile std::sig_atomic_t used;
};
CleanupSlot gTemporaries[kSlots];

void Remember(const std::string& path) {
  for (CleanupSlot& slot : gTemporaries) {
    if (slot.used) continue;
    std::snprintf(slot.path, sizeof slot.path, "%s", path.c_str());
    slot.used = 1;
    return;
  }
  // more outputs than slots: a signal then leaves this one temporary file behind
}

void Forget(const std::string& path) {
  for (CleanupSlot& slot : gTemporaries)
    if (slot.used && path == slot.path) slot.used = 0;
}

extern "C" void CleanUpAndDie(int signal) {
  for (CleanupSlot& slot : gTemporaries)
    if (slot.used) ::unlink(slot.path);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

std::string Directory(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Base(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The descriptor a name stands for when it names one of this process's descriptors, else -1.
int DescriptorOf(const std::string& path) {
  if (path == "-" || path == "/dev/stdout") return STDOUT_FILENO;
  if (path == "/dev/stderr") return STDERR_FILENO;
  const std::string self = "/proc/" + std::to_string(::getpid()) + "/fd/";
  for (const std::string& prefix : {std::string("/dev/fd/"), std::string("/proc/self/fd/"),
                                    std::string("/proc/thread-self/fd/"), self}) {
    if (path.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string number = path.substr(prefix.size());
    if (number.empty() || number.size() > 9 ||
        number.find_first_not_of("0123456789") != std::string::npos)
      return -1;
    return std::atoi(number.c_str());
  }
  return -1;
}

// Follows the symbolic links of `path` one at a time, so that a link to /dev/stdout is seen as a
// descriptor name rather than resolved to the file behind the descriptor. Returns the last name
// of the chain, which need not exist (a dangling link's target); *descriptor is the descriptor a
// name on the way stands for, else -1.
std::string FollowLinks(const std::string& path, int* descriptor) {
  std::string name = path;
  for (int hop = 0; hop < 40; ++hop) {
    *descriptor = DescriptorOf(name);
    if (*descriptor >= 0) return name;
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return name;
    std::vector<char> target(PATH_MAX + 1);
    const ssize_t n = ::readlink(name.c_str(), target.data(), PATH_MAX);
    if (n <= 0) return name;
    const std::string next(target.data(), static_cast<std::size_t>(n));
    name = next[0] == '/' ? next : Directory(name) + "/" + next;
  }
  return name;  // a loop: the open that follows reports it
}

bool WriteAllFd(int fd, const std::uint8_t* data, std::size_t count) {
  while (count > 0) {
    const ssize_t n = ::write(fd, data, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    data += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string ProcName(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Unnamed temporaries are reopened and linked in through /proc/self/fd.
bool HaveProcFd() { return ::access("/proc/self/fd", X_OK) == 0; }

// A hidden name in `directory` for a temporary: ".NAME.bmmtool-" and six random characters, or
// without NAME where the whole would be longer than a name may be.
std::string HiddenName(const std::string& directory, const std::string& base) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char random[6] = {};
  if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    const unsigned long long seed = static_cast<unsigned long long>(::getpid()) * 2654435761u;
    for (std::size_t i = 0; i < sizeof random; ++i)
      random[i] = static_cast<unsigned char>(seed >> (i * 8));
  }
  std::string suffix = ".bmmtool-";
  for (const unsigned char c : random) suffix += kLetters[c % (sizeof kLetters - 1)];
  const bool fits = base.size() + 1 + suffix.size() <= NAME_MAX;
  return directory + "/" + (fits ? "." + base + suffix : suffix);
}

}  // namespace

void InstallSignalCleanup() {
  for (const int signal : kTerminatingSignals) std::signal(signal, CleanUpAndDie);
  std::signal(SIGPIPE, SIG_IGN);  // a closed pipe: write fails with EPIPE, reported, status 2
  std::signal(SIGXFSZ, SIG_IGN);  // past a file-size limit, write fails with EFBIG
}

TerminatingSignalsBlocked::TerminatingSignalsBlocked() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kTerminatingSignals) sigaddset(&set, signal);
  sigprocmask(SIG_BLOCK, &set, &old_);
}

TerminatingSignalsBlocked::~TerminatingSignalsBlocked() {
  sigprocmask(SIG_SETMASK, &old_, nullptr);
}

// ---- OutputFile ------------------------------------------------------------------------------

OutputFile::OutputFile(const std::string& path)
    : path_(path), name_(path == "-" ? "(standard output)" : path) {
  const std::string target = FollowLinks(path, &descriptor_);
  if (descriptor_ >= 0) {
    if (::fcntl(descriptor_, F_GETFL) < 0) fail(path + ": cannot write", errno);
    kind_ = Kind::kDescriptor;
    return;
  }
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) fail(path, EISDIR);
    if (!S_ISREG(st.st_mode)) {
      kind_ = Kind::kDirect;
      return;
    }
    // The shell's `>` refuses a file the user cannot write (their own 0444 file among them);
    // replacing it would be a silent way round its permissions.
    if (::access(target.c_str(), W_OK) != 0) fail(path + ": cannot write", errno);
    haveMode_ = true;
    mode_ = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    fail(path + ": cannot write", errno);
  }
  // A symbolic link stays a link: the file it names is the one replaced or created.
  path_ = target;
  if (!openTemporary(Directory(path_), false)) {
    const int error = errno;
    if (!haveMode_ || (error != EACCES && error != EPERM))
      fail(path + ": cannot create a temporary file in " + Directory(path_), error);
    kind_ = Kind::kInPlace;  // a writable file in a folder the user cannot write
    return;
  }
  if (haveMode_ && ::fchown(fd_, st.st_uid, st.st_gid) != 0) {
    // Only root can give the file away; otherwise it is the caller's, as a new file would be.
  }
}

// Opens the temporary file in `directory`: unnamed where the filesystem makes them, else a
// hidden named one, remembered for the signal handler. A spool (a stream built for an output
// that is not replaced) is a temporary that no name ever sees. False (errno set) when neither
// can be made.
bool OutputFile::openTemporary(const std::string& directory, bool spool) {
  // A terminating signal between creating a named file and remembering it would leave it.
  TerminatingSignalsBlocked blocked;
  spooled_ = spool;
  if (HaveProcFd()) {
    fd_ = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      unnamed_ = true;
      return true;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = HiddenName(directory, Base(path_));
    fd_ = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      temporary_ = name;
      Remember(temporary_);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

OutputFile::~OutputFile() {
  stream_.reset();
  if (file_ != nullptr && file_ != stdout) std::fclose(file_);  // closes what it was made on
  if (fd_ >= 0 && !fileOnTemporary_) ::close(fd_);
  if (out_ >= 0) ::close(out_);
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());
    Forget(temporary_);
  }
}

void OutputFile::fail(const std::string& what, int error) const {
  throw ToolError(what + ": " + std::strerror(error));
}

// Opens the destination of a direct or in-place output for writing, as the shell's `>` does.
void OutputFile::openDestination() {
  if (out_ >= 0) return;
  const int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY | (kind_ == Kind::kInPlace ? O_TRUNC : 0);
  out_ = ::open(path_.c_str(), flags);
  if (out_ < 0) fail(name_ + ": cannot open", errno);
  failIfTerminal(out_);
}

void OutputFile::refuseTerminal() {
  refuseTerminal_ = true;
  // A device opened by name is looked at once open: opening it here to look would take the
  // place of the open that writes it (a FIFO's reader would see the end of its input).
  if (kind_ == Kind::kDescriptor) failIfTerminal(descriptor_);
}

void OutputFile::failIfTerminal(int fd) const {
  if (refuseTerminal_ && ::isatty(fd) != 0)
    throw ToolError(name_ +
                    ": is a terminal; binary output is not written to one (--force writes it)");
}

std::FILE* OutputFile::file() {
  if (file_ != nullptr) return file_;
  bufferedOutput();
  return file_;
}

// Opens file_ and gives it a large buffer: a page goes out in writes of a megabyte, not of the
// C library's few kilobytes.
void OutputFile::bufferedOutput() {
  constexpr std::size_t kBuffer = std::size_t{1} << 20;
  openFile();
  if (file_ == stdout) {
    // Standard output outlives this object; its buffer is the process's.
    static char* stdoutBuffer = nullptr;
    if (stdoutBuffer == nullptr) {
      stdoutBuffer = new char[kBuffer];
      std::fflush(stdout);
      std::setvbuf(stdout, stdoutBuffer, _IOFBF, kBuffer);
    }
    return;
  }
  buffer_ = std::make_unique<char[]>(kBuffer);
  std::setvbuf(file_, buffer_.get(), _IOFBF, kBuffer);
}

void OutputFile::openFile() {
  switch (kind_) {
    case Kind::kDescriptor:
      if (descriptor_ == STDOUT_FILENO) {
        file_ = stdout;
        break;
      }
      out_ = ::fcntl(descriptor_, F_DUPFD_CLOEXEC, 0);
      if (out_ < 0 || (file_ = ::fdopen(out_, "wb")) == nullptr)
        fail(name_ + ": cannot write", errno);
      out_ = -1;  // file_'s now
      break;
    case Kind::kDirect:
      openDestination();
      file_ = ::fdopen(out_, "wb");
      if (file_ == nullptr) fail(name_ + ": cannot write", errno);
      out_ = -1;
      break;
    case Kind::kInPlace: {
      const char* tmp = std::getenv("TMPDIR");
      if (!openTemporary(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp", true))
        fail(name_ + ": cannot create a temporary file", errno);
      if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        Forget(temporary_);
        temporary_.clear();
      }
      [[fallthrough]];
    }
    case Kind::kReplace:
      file_ = ::fdopen(fd_, "wb");
      if (file_ == nullptr) fail(name_ + ": cannot write", errno);
      fileOnTemporary_ = true;
      break;
  }
}

std::shared_ptr<kiv::ctlrsvc::bmm::IBitmapStream> OutputFile::stream() {
  if (stream_) return stream_;
  if (kind_ != Kind::kReplace) {
    // The stream is built in a temporary file that no name sees and copied out by commit.
    const char* tmp = std::getenv("TMPDIR");
    if (!openTemporary(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp", true))
      fail(name_ + ": cannot create a temporary file", errno);
  }
  std::string error;
  auto file = FileBitmapStream::Open(unnamed_ ? ProcName(fd_) : temporary_,
                                     FileBitmapStream::Mode::kUpdate, &error);
  if (!file) throw ToolError(name_ + ": " + error);
  if (spooled_ && !temporary_.empty()) {
    ::unlink(temporary_.c_str());
    Forget(temporary_);
    temporary_.clear();
  }
  stream_ = file;
  return stream_;
}

void OutputFile::throwIfWriteFailed() const {
  if (!stream_) return;
  const auto* file = static_cast<const FileBitmapStream*>(stream_.get());
  if (file->good()) return;
  // The stream's text names the temporary file; the cause is what the user needs.
  const std::string& text = file->lastError();
  const std::size_t colon = text.rfind(": ");
  throw ToolError(
      name_ + ": cannot write: " + (colon == std::string::npos ? text : text.substr(colon + 2)));
}

// Copies the temporary file to `to` from its first byte.
void OutputFile::copyOut(int to) {
  std::vector<std::uint8_t> chunk(1 << 20);
  off_t at = 0;
  for (;;) {
    const ssize_t n = ::pread(fd_, chunk.data(), chunk.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(name_ + ": cannot read the temporary file", errno);
    if (n == 0) break;
    if (!WriteAllFd(to, chunk.data(), static_cast<std::size_t>(n)))
      fail(name_ + ": cannot write", errno);
    at += n;
  }
}

// Gives the complete temporary file the destination's name. A rename that cannot replace the
// name (a bind-mounted file: EBUSY; another filesystem: EXDEV) copies it in place instead.
void OutputFile::linkOver() {
  std::string from = temporary_;
  if (unnamed_) {
    if (!haveMode_) {  // nothing to replace: the link itself is the one atomic step
      if (::linkat(AT_FDCWD, ProcName(fd_).c_str(), AT_FDCWD, path_.c_str(), AT_SYMLINK_FOLLOW) ==
          0)
        return;
      if (errno != EEXIST) fail(name_ + ": cannot create", errno);
    }
    for (int attempt = 0; from.empty() && attempt < 100; ++attempt) {
      TerminatingSignalsBlocked blocked;
      const std::string name = HiddenName(Directory(path_), Base(path_));
      if (::linkat(AT_FDCWD, ProcName(fd_).c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) ==
          0) {
        from = temporary_ = name;
        Remember(temporary_);
      } else if (errno != EEXIST) {
        fail(name_ + ": cannot replace", errno);
      }
    }
    if (from.empty()) fail(name_ + ": cannot replace", EEXIST);
  }
  if (::rename(from.c_str(), path_.c_str()) == 0) {
    Forget(temporary_);
    temporary_.clear();
    return;
  }
  if (errno != EBUSY && errno != EXDEV) fail(name_ + ": cannot replace", errno);
  kind_ = Kind::kInPlace;
  openDestination();
  copyOut(out_);
  if (::fsync(out_) != 0 && errno != EINVAL) fail(name_ + ": cannot write", errno);
}

void OutputFile::commit() {
  if (stream_) {
    auto* file = static_cast<FileBitmapStream*>(stream_.get());
    if (!file->good()) throwIfWriteFailed();
    stream_.reset();
  }
  if (file_ != nullptr && (std::fflush(file_) != 0 || std::ferror(file_)))
    fail(name_ + ": cannot write", errno != 0 ? errno : EIO);
  switch (kind_) {
    case Kind::kReplace: {
      const mode_t umaskNow = ::umask(0);
      ::umask(umaskNow);
      const mode_t mode = haveMode_ ? mode_ : (0666 & ~umaskNow);
      if (::fchmod(fd_, mode) != 0) fail(name_ + ": cannot set permissions", errno);
      if (::fsync(fd_) != 0) fail(name_ + ": cannot write", errno);
      linkOver();
      break;
    }
    case Kind::kInPlace:
      openDestination();
      copyOut(out_);
      break;
    case Kind::kDirect:
      if (spooled_) {
        openDestination();
        copyOut(out_);
      }
      break;
    case Kind::kDescriptor:
      if (spooled_) {
        if (descriptor_ == STDOUT_FILENO && std::fflush(stdout) != 0)
          fail(name_ + ": cannot write", errno);
        copyOut(descriptor_);
      }
      break;
  }
  committed_ = true;
}

// ---- FileLock --------------------------------------------------------------------------------

FileLock::FileLock(const std::string& path) {
  for (;;) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw ToolError(path + ": " + std::strerror(errno));
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd_);
      throw ToolError(path + ": cannot lock: " + std::strerror(error));
    }
    // The lock holds the file that was under the name when it was opened; a command that held it
    // before may have replaced that file since.
    struct stat locked {
    }, named{};
    if (::fstat(fd_, &locked) == 0 && ::stat(path.c_str(), &named) == 0 &&
        locked.st_dev == named.st_dev && locked.st_ino == named.st_ino)
      return;
    ::close(fd_);
  }
}

FileLock::~FileLock() { ::close(fd_); }  // releases the lock

}  // namespace bmmtool
