#include "output_file.h"

#include <bmm/file_bitmap_stream.h>
#include <fcntl.h>
#include <sys/file.h>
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

// What a terminating signal must undo, kept where the handler can reach it without allocating:
// the temporary files not yet renamed, and the length to cut a file changed in place back to.
constexpr int kSlots = 4;
struct CleanupSlot {
  char path[PATH_MAX];
  volatile std::sig_atomic_t used;
};
CleanupSlot gTemporaries[kSlots];
volatile std::sig_atomic_t gRestoreFd = -1;
volatile long long gRestoreLength = -1;

int Remember(const std::string& path) {
  for (int i = 0; i < kSlots; ++i) {
    if (gTemporaries[i].used) continue;
    std::snprintf(gTemporaries[i].path, sizeof gTemporaries[i].path, "%s", path.c_str());
    gTemporaries[i].used = 1;
    return i;
  }
  return -1;  // more outputs than slots: a signal then leaves this one temporary file behind
}

void Forget(const std::string& path) {
  for (CleanupSlot& slot : gTemporaries)
    if (slot.used && path == slot.path) slot.used = 0;
}

extern "C" void CleanUpAndDie(int signal) {
  for (CleanupSlot& slot : gTemporaries)
    if (slot.used) ::unlink(slot.path);
  if (gRestoreFd >= 0) {
    if (::ftruncate(gRestoreFd, static_cast<off_t>(gRestoreLength)) != 0) {
      // nothing more can be done in a signal handler
    }
  }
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

}  // namespace

void InstallSignalCleanup() {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) std::signal(signal, CleanUpAndDie);
  std::signal(SIGXFSZ, SIG_IGN);  // past a file-size limit, write fails with EFBIG
}

TerminatingSignalsBlocked::TerminatingSignalsBlocked() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, signal);
  sigprocmask(SIG_BLOCK, &set, &old_);
}

TerminatingSignalsBlocked::~TerminatingSignalsBlocked() {
  sigprocmask(SIG_SETMASK, &old_, nullptr);
}

// ---- OutputFile ------------------------------------------------------------------------------

OutputFile::OutputFile(const std::string& path)
    : path_(path), name_(path == "-" ? "(standard output)" : path) {
  if (path == "-") {
    kind_ = Kind::kStandardOutput;
    return;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      kind_ = Kind::kDirect;
      return;
    }
    haveMode_ = true;
    mode_ = st.st_mode & 07777;
    // A symbolic link stays a link: the file it names is the one replaced.
    char* real = ::realpath(path.c_str(), nullptr);
    if (real != nullptr) {
      path_ = real;
      std::free(real);
    }
    openTemporary(Directory(path_));
    if (::fchown(fd_, st.st_uid, st.st_gid) != 0) {
      // Only root can give the file away; otherwise it is the caller's, as a new file would be.
    }
  } else {
    openTemporary(Directory(path_));
  }
}

void OutputFile::openTemporary(const std::string& directory) {
  std::string pattern = directory + "/." + Base(path_) + ".bmmtool-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // A terminating signal between creating the file and remembering it would leave it behind.
  TerminatingSignalsBlocked blocked;
  fd_ = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0) fail("cannot create a temporary file in '" + directory + "'", errno);
  temporary_ = name.data();
  Remember(temporary_);
}

OutputFile::~OutputFile() {
  stream_.reset();
  if (file_ != nullptr && file_ != stdout)
    std::fclose(file_);  // closes fd_ when it is ours
  else if (fd_ >= 0)
    ::close(fd_);
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());
    Forget(temporary_);
  }
}

void OutputFile::fail(const std::string& what, int error) const {
  throw ToolError(what + ": " + std::strerror(error));
}

std::FILE* OutputFile::file() {
  if (file_ != nullptr) return file_;
  switch (kind_) {
    case Kind::kStandardOutput:
      file_ = stdout;
      break;
    case Kind::kDirect:
      file_ = std::fopen(path_.c_str(), "wb");
      if (file_ == nullptr) fail("cannot open '" + path_ + "'", errno);
      break;
    case Kind::kReplace:
      file_ = ::fdopen(fd_, "wb");
      if (file_ == nullptr) fail("cannot write '" + temporary_ + "'", errno);
      break;
  }
  return file_;
}

std::shared_ptr<kiv::ctlrsvc::bmm::IBitmapStream> OutputFile::stream() {
  if (stream_) return stream_;
  if (kind_ != Kind::kReplace) {
    // The stream is built in an unnamed temporary file and copied out by commit.
    const char* tmp = std::getenv("TMPDIR");
    openTemporary(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp");
  }
  std::string error;
  auto file = FileBitmapStream::Open(temporary_, FileBitmapStream::Mode::kUpdate, &error);
  if (!file) throw ToolError(error);
  if (kind_ != Kind::kReplace) {
    ::unlink(temporary_.c_str());
    Forget(temporary_);
    temporary_.clear();
  }
  stream_ = file;
  return stream_;
}

void OutputFile::commit() {
  if (stream_) {
    auto* file = static_cast<FileBitmapStream*>(stream_.get());
    if (!file->good()) throw ToolError(name_ + ": " + file->lastError());
    stream_.reset();
  }
  if (kind_ == Kind::kReplace) {
    if (file_ != nullptr && (std::fflush(file_) != 0 || std::ferror(file_)))
      fail(name_ + ": cannot write", errno);
    const mode_t umaskNow = ::umask(0);
    ::umask(umaskNow);
    const mode_t mode = haveMode_ ? mode_ : (0666 & ~umaskNow);
    if (::fchmod(fd_, mode) != 0) fail(name_ + ": cannot set permissions", errno);
    if (::fsync(fd_) != 0) fail(name_ + ": cannot write", errno);
    if (::rename(temporary_.c_str(), path_.c_str()) != 0)
      fail("cannot replace '" + path_ + "'", errno);
    Forget(temporary_);
    temporary_.clear();
    committed_ = true;
    return;
  }
  if (fd_ >= 0) {  // a stream built in the temporary file: copy it out
    std::FILE* out = file();
    std::fflush(out);
    const int to = ::fileno(out);
    std::vector<std::uint8_t> chunk(1 << 20);
    off_t at = 0;
    for (;;) {
      const ssize_t n = ::pread(fd_, chunk.data(), chunk.size(), at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) fail(name_ + ": cannot read the temporary stream", errno);
      if (n == 0) break;
      if (!WriteAllFd(to, chunk.data(), static_cast<std::size_t>(n)))
        fail(name_ + ": cannot write", errno);
      at += n;
    }
    ::close(fd_);
    fd_ = -1;
  }
  std::FILE* out = file();
  if (std::fflush(out) != 0 || std::ferror(out)) fail(name_ + ": cannot write", errno);
  committed_ = true;
}

// ---- FileLock --------------------------------------------------------------------------------

FileLock::FileLock(const std::string& path) {
  fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd_ < 0) throw ToolError("cannot open '" + path + "': " + std::strerror(errno));
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const int error = errno;
    ::close(fd_);
    throw ToolError("cannot lock '" + path + "': " + std::strerror(error));
  }
}

void FileLock::restoreOnFailure(std::int64_t length) {
  restoreLength_ = length;
  gRestoreLength = length;
  gRestoreFd = fd_;
}

void FileLock::keep() {
  gRestoreFd = -1;
  restoreLength_ = -1;
}

FileLock::~FileLock() {
  gRestoreFd = -1;
  if (restoreLength_ >= 0 && ::ftruncate(fd_, static_cast<off_t>(restoreLength_)) != 0) {
    // the failure that brought us here is already being reported
  }
  ::close(fd_);  // releases the lock
}

}  // namespace bmmtool
