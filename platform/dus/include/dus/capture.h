/// @file
/// Test seam of the diagnostics library: records every report and trace in full.
///
/// One hook is installed at a time, for the whole process: a test that captures makes one
/// Capture at a time. Records reach the hook from whichever thread logs them.
#ifndef DUS_CAPTURE_H_
#define DUS_CAPTURE_H_

#include <mutex>
#include <string>
#include <vector>

#include "dus/dus.h"

/// The diagnostics library's C++ test seam.
namespace dus {

/// What a record is.
enum class Kind {
  kFatal,  ///< A fatal report (dus_sds_fatal, dus_sds_log).
  kTrace   ///< A trace (dus_trc_msg, dus_trc_log).
};

/// One logged report or trace, as its maker and its log call gave it.
struct Record {
  Kind kind = Kind::kTrace;  ///< Report or trace.
  int level = 0;     ///< Trace level (trace_enabled's last on this thread); 0 for fatal reports.
  int first = 0;     ///< First argument of dus_sds_fatal; 0 for traces.
  int code = 0;      ///< Error code of dus_sds_fatal; 0 for traces.
  std::string file;  ///< Source file as the log call gave it (the full path), "" for null.
  int line = 0;      ///< Source line.
  std::string function;  ///< Qualified function name, "" for null.
  std::string tag;       ///< Component tag ("BMM" for the bitmap format library), "" for null.
  std::string text;      ///< The formatted text.
};

/// Called for every logged record while installed, on the thread that logs it, so it must be
/// safe from many threads; it must not call SetHook itself.
using Hook = void (*)(const Record& record, void* context);

/// Installs `hook` with the `context` it is called with (nullptr removes it), in place of any
/// hook before it. While a hook is installed nothing goes to stderr. Safe from any thread; once
/// it returns, no call of the previous hook is still running.
DUS_API void SetHook(Hook hook, void* context);

/// Overrides DUS_TRACE_LEVEL for the whole process: levels 1..`level` are on (0: none); a
/// negative value restores the environment's setting. Safe from any thread.
DUS_API void SetTraceLevel(int level);

/// Records everything logged during its lifetime, with traces up to `traceLevel` switched on.
///
/// Construction installs its hook and trace level for the whole process and destruction
/// restores standard error and the environment's level, so one Capture lives at a time. The
/// records may be read from any thread while others log.
class Capture {
 public:
  /// Starts recording, with trace levels 1..`traceLevel` on.
  explicit Capture(int traceLevel = 3) {
    SetTraceLevel(traceLevel);
    SetHook(&Capture::Record_, this);
  }
  /// Stops recording: removes the hook and restores the environment's trace level.
  ~Capture() {
    SetHook(nullptr, nullptr);
    SetTraceLevel(-1);
  }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  /// A copy of every record so far, in the order they were logged.
  std::vector<Record> records() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }
  /// Texts of the records of one kind, in order.
  std::vector<std::string> texts(Kind kind) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const auto& r : records_)
      if (r.kind == kind) out.push_back(r.text);
    return out;
  }
  /// Texts of the fatal reports, in order.
  std::vector<std::string> fatals() const { return texts(Kind::kFatal); }
  /// Texts of the traces, in order.
  std::vector<std::string> traces() const { return texts(Kind::kTrace); }
  /// Forgets the records so far; recording goes on.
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
