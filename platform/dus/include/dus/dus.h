// The controller's diagnostics library: traces and fatal reports.
//
// Five C functions form the interface the bitmap format library calls. A fatal report is made
// by dus_sds_fatal and logged at once by dus_sds_log with the handle it returned; a trace is
// made by dus_trc_msg (only after trace_enabled answered non-zero for its level) and logged at
// once by dus_trc_log. Every function is safe to call from many threads at once.
//
// By default each logged report or trace is one line on standard error:
//   BMM FATAL 11504 bmm_format_bw.cpp:42 kiv::ctlrsvc::bmm::BitmapFormatBw::prepareInfo: text
//   BMM TRACE2 bmm_format_bw.cpp:97 kiv::ctlrsvc::bmm::BitmapFormatBw::verify: text
// Trace levels are off unless DUS_TRACE_LEVEL holds a level N (levels 1..N are then on); the
// variable is read once, on the first call of trace_enabled.
#ifndef DUS_DUS_H_
#define DUS_DUS_H_

#if defined(_WIN32)
#define DUS_API
#else
#define DUS_API __attribute__((visibility("default")))
#endif

extern "C" {

// Opaque handle to a formatted message; valid from its making until the matching log call.
typedef struct dus_message* dus_handle;

// Non-zero when tracing at `level` is on.
DUS_API int trace_enabled(int level);

// Formats a trace message with printf semantics.
DUS_API dus_handle dus_trc_msg(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Logs and releases the trace made by dus_trc_msg.
DUS_API void dus_trc_log(const char* file, int line, const char* function, const char* tag,
                         dus_handle message);

// Raises a fatal report: `first` selects the report class, `code` is the error code.
DUS_API dus_handle dus_sds_fatal(int first, int code, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Logs and releases the report made by dus_sds_fatal. Returns to the caller, which goes on.
DUS_API void dus_sds_log(const char* file, int line, const char* function, const char* tag,
                         dus_handle report);
}

#endif  // DUS_DUS_H_
