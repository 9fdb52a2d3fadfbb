// Test seam of the diagnostics library: records every report and trace in full.
#ifndef DUS_CAPTURE_H_
#define DUS_CAPTURE_H_

#include <mutex>
#include <string>
#include <vector>

#include "dus/dus.h"

namespace dus {

enum class Kind { kFatal, kTrace };

// One logged report or trace, as its maker and its log call gave it.
struct Record {
  Kind kind = Kind::kTrace;
  int level = 0;  // trace level (the level trace_enabled last answered on this thread); 0 for fatal
  int first = 0;  // first argument of dus_sds_fatal; 0 for traces
  int code = 0;   // error code of dus_sds_fatal; 0 for traces
  std::string file;
  int line = 0;
  std::string function;
  std::string tag;
  std::string text;
};

// Called for every logged record while installed; must be safe from many threads.
using Hook = void (*)(const Record& record, void* context);

// Installs `hook` (nullptr removes it). While a hook is installed nothing goes to stderr.
DUS_API void SetHook(Hook hook, void* context);

// Overrides DUS_TRACE_LEVEL: levels 1..`level` are on; a negative value restores the
// environment's setting.
DUS_API void SetTraceLevel(int level);

// Records everything logged during its lifetime, with traces up to `traceLevel` switched on.
class Capture {
 public:
  explicit Capture(int traceLevel = 3) {
    SetTraceLevel(traceLevel);
    SetHook(&Capture::Record_, this);
  }
  ~Capture() {
    SetHook(nullptr, nullptr);
    SetTraceLevel(-1);
  }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<Record> records() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }
  // Texts of the records of one kind, in order.
  std::vector<std::string> texts(Kind kind) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const auto& r : records_)
      if (r.kind == kind) out.push_back(r.text);
    return out;
  }
  std::vector<std::string> fatals() const { return texts(Kind::kFatal); }
  std::vector<std::string> traces() const { return texts(Kind::kTrace); }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.clear();
  }

 private:
  static void Record_(const Record& record, void* context) {
    auto* self = static_cast<Capture*>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->records_.push_back(record);
  }
  mutable std::mutex mutex_;
  std::vector<Record> records_;
};

}  // namespace dus

#endif  // DUS_CAPTURE_H_
