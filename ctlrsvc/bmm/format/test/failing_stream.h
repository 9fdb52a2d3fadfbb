// A caller's stream that breaks its contract on purpose, for tests of what the library makes of
// it: writes that store fewer bytes than asked, reads that deliver fewer than the stream holds,
// a call that throws. It counts every call and byte. With no fault set it is a
// MemoryBitmapStream.
#ifndef BMM_TEST_FAILING_STREAM_H_
#define BMM_TEST_FAILING_STREAM_H_

#include <algorithm>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bmm/memory_bitmap_stream.h"

namespace bmm_test {

// What a FailingStream throws (unless it is asked for std::bad_alloc).
struct StreamFault : std::runtime_error {
  explicit StreamFault(std::int64_t call)
      : std::runtime_error("stream fault at call " + std::to_string(call)), call(call) {}
  std::int64_t call;
};

class FailingStream : public kiv::ctlrsvc::bmm::MemoryBitmapStream {
 public:
  // The faults; each off (negative, or 0 for throwOnCall) unless set.
  struct Faults {
    std::int64_t keepBytes = -1;     // writes store this many bytes in all, then none
    std::int64_t deliverBytes = -1;  // reads deliver this many bytes in all, then none
    std::int32_t readAtMost = -1;    // each read delivers at most this many bytes
    std::int64_t throwOnCall = 0;    // the k-th call of any operation (from 1) throws
    bool throwBadAlloc = false;      // what it throws: std::bad_alloc instead of StreamFault
    bool errorCount = false;         // a read or write that moves less than asked returns -1
  };

  FailingStream() = default;
  explicit FailingStream(std::vector<std::uint8_t> bytes) : MemoryBitmapStream(std::move(bytes)) {}
  FailingStream(std::vector<std::uint8_t> bytes, Faults faults)
      : MemoryBitmapStream(std::move(bytes)), faults_(faults) {}
  explicit FailingStream(Faults faults) : faults_(faults) {}

  std::int32_t getSize() override {
    call();
    return MemoryBitmapStream::getSize();
  }
  bool seek(std::int32_t offset) override {
    call();
    return MemoryBitmapStream::seek(offset);
  }
  std::int32_t read(void* buffer, std::int32_t count) override {
    call();
    ++reads_;
    std::int64_t allowed = count;
    if (faults_.readAtMost >= 0) allowed = std::min<std::int64_t>(allowed, faults_.readAtMost);
    if (faults_.deliverBytes >= 0)
      allowed = std::min(allowed, std::max<std::int64_t>(faults_.deliverBytes - bytesRead_, 0));
    const std::int32_t read =
        MemoryBitmapStream::read(buffer, static_cast<std::int32_t>(std::max<std::int64_t>(
                                             std::min<std::int64_t>(allowed, count), 0)));
    bytesRead_ += read;
    return faults_.errorCount && read < count ? -1 : read;
  }
  std::int32_t write(const void* buffer, std::int32_t count) override {
    call();
    ++writes_;
    std::int64_t allowed = count;
    if (faults_.keepBytes >= 0)
      allowed = std::min(allowed, std::max<std::int64_t>(faults_.keepBytes - bytesWritten_, 0));
    const auto n = static_cast<std::int32_t>(std::max<std::int64_t>(allowed, 0));
    const std::int32_t written = n > 0 ? MemoryBitmapStream::write(buffer, n) : 0;
    bytesWritten_ += written;
    return faults_.errorCount && written < count ? -1 : written;
  }

  void setFaults(Faults faults) { faults_ = faults; }
  // Calls of any operation, reads, writes, and the bytes they moved, since it was made.
  std::int64_t calls() const { return calls_; }
  std::int64_t reads() const { return reads_; }
  std::int64_t writes() const { return writes_; }
  std::int64_t bytesRead() const { return bytesRead_; }
  std::int64_t bytesWritten() const { return bytesWritten_; }

 private:
  void call() {
    ++calls_;
    if (faults_.throwOnCall <= 0 || calls_ != faults_.throwOnCall) return;
    if (faults_.throwBadAlloc) throw std::bad_alloc();
    throw StreamFault(calls_);
  }

  Faults faults_;
  std::int64_t calls_ = 0, reads_ = 0, writes_ = 0, bytesRead_ = 0, bytesWritten_ = 0;
};

}  // namespace bmm_test

#endif  // BMM_TEST_FAILING_STREAM_H_
