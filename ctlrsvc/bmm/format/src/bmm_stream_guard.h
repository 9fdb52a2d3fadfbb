// The caller's stream as the library's checked calls see it (CheckStream, OpenBitmap,
// WriteBitmap): every call passed on unchanged, and an exception the stream throws kept on its
// way out. Such a call turns its own failures (an allocation) into reports and verdicts, and
// hands the caller's exception on as it was thrown, also where code below it caught it.
#ifndef BMM_SRC_BMM_STREAM_GUARD_H_
#define BMM_SRC_BMM_STREAM_GUARD_H_

#include <cstdint>
#include <exception>
#include <memory>
#include <utility>

#include "bmm/ibitmap_stream.h"

namespace kiv::ctlrsvc::bmm {

class StreamGuard final : public IBitmapStream {
 public:
  explicit StreamGuard(std::shared_ptr<IBitmapStream> stream) : stream_(std::move(stream)) {}

  std::int32_t getSize() override {
    return pass([this] { return stream_->getSize(); });
  }
  bool seek(std::int32_t offset) override {
    return pass([this, offset] { return stream_->seek(offset); });
  }
  std::int32_t read(void* buffer, std::int32_t count) override {
    return pass([this, buffer, count] { return stream_->read(buffer, count); });
  }
  std::int32_t write(const void* buffer, std::int32_t count) override {
    return pass([this, buffer, count] { return stream_->write(buffer, count); });
  }

  // Whether the caller's stream has thrown, and the first exception it threw, thrown again.
  bool threw() const { return static_cast<bool>(thrown_); }
  void rethrowIfThrown() const {
    if (thrown_) std::rethrow_exception(thrown_);
  }

 private:
  template <class Call>
  auto pass(Call call) -> decltype(call()) {
    try {
      return call();
    } catch (...) {
      if (!thrown_) thrown_ = std::current_exception();
      throw;
    }
  }

  std::shared_ptr<IBitmapStream> stream_;
  std::exception_ptr thrown_;
};

}  // namespace kiv::ctlrsvc::bmm

#endif  // BMM_SRC_BMM_STREAM_GUARD_H_
