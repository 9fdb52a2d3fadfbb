/*
 * Implements the file stream on a POSIX descriptor, with the stream's own position_ passed to
 * pread and pwrite instead of the descriptor's offset. seek only stores that position; read and
 * write advance it by the bytes moved, even when they stop early. A failed transfer clears good_
 * and records a text, and nothing sets good_ back, so a caller can check once after a series of
 * calls.
 */
#include "bmm/file_bitmap_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

namespace kiv::ctlrsvc::bmm {

namespace {
constexpr std::int64_t kMaxSize = std::numeric_limits<std::int32_t>::max();

std::string Reason(const std::string& what, const std::string& path, int error) {
  return what + " '" + path + "': " + std::strerror(error);
}
}  // namespace

std::shared_ptr<FileBitmapStream> FileBitmapStream::Open(const std::string& path, Mode mode,
                                                         std::string* error) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case Mode::kRead:
      flags |= O_RDONLY;
      break;
    case Mode::kWrite:
      flags |= O_RDWR | O_CREAT | O_TRUNC;
      break;
    case Mode::kUpdate:
      flags |= O_RDWR;
      break;
  }
  const int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) {
    if (error) *error = Reason("cannot open", path, errno);
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // Chosen before close, which may change errno. A directory can be opened read only, so it is
    // turned away here; if fstat failed, the zeroed st does not pass for a directory.
    const int why = S_ISDIR(st.st_mode) ? EISDIR : errno != 0 ? errno : EINVAL;
    ::close(fd);
    if (error) *error = Reason("cannot open", path, why);
    return nullptr;
  }
  // The constructor is private, so make_shared cannot call it.
  return std::shared_ptr<FileBitmapStream>(new FileBitmapStream(fd, path));
}

FileBitmapStream::FileBitmapStream(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

FileBitmapStream::~FileBitmapStream() { ::close(fd_); }

std::int32_t FileBitmapStream::getSize() {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return 0;
  // Sizes past 2147483647 are reported as that value, since the interface returns 32 bits.
  return static_cast<std::int32_t>(st.st_size > kMaxSize ? kMaxSize : st.st_size);
}

bool FileBitmapStream::seek(std::int32_t offset) {
  if (offset < 0) return false;
  position_ = offset;
  return true;
}

std::int32_t FileBitmapStream::read(void* buffer, std::int32_t count) {
  std::int32_t done = 0;
  auto* out = static_cast<char*>(buffer);
  while (done < count) {
    const ssize_t n = ::pread(fd_, out + done, static_cast<std::size_t>(count - done), position_);
    // A signal interrupted the call before it moved any bytes, so it is repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      good_ = false;
      lastError_ = Reason("cannot read", path_, errno);
      break;
    }
    if (n == 0) break;  // end of file
    done += static_cast<std::int32_t>(n);
    position_ += n;
  }
  return done;
}

std::int32_t FileBitmapStream::write(const void* buffer, std::int32_t count) {
  std::int32_t done = 0;
  const auto* in = static_cast<const char*>(buffer);
  // position_ has 64 bits, so the sum cannot overflow. A write that would cross the limit is
  // refused whole, before any byte reaches the file.
  if (position_ + count > kMaxSize) {
    good_ = false;
    lastError_ = "cannot write '" + path_ + "': stream would exceed 2 GiB";
    return 0;
  }
  while (done < count) {
    const ssize_t n = ::pwrite(fd_, in + done, static_cast<std::size_t>(count - done), position_);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      good_ = false;
      // A result of 0 sets no errno, so it is reported as a full disk.
      lastError_ = Reason("cannot write", path_, n < 0 ? errno : ENOSPC);
      break;
    }
    done += static_cast<std::int32_t>(n);
    position_ += n;
  }
  return done;
}

}  // namespace kiv::ctlrsvc::bmm
