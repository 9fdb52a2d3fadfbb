/// @file
/// The controller's diagnostics library: traces and fatal reports.
///
/// Five C functions form the interface the bitmap format library calls. A fatal report is made
/// by dus_sds_fatal and logged at once by dus_sds_log with the handle it returned; a trace is
/// made by dus_trc_msg (only after trace_enabled answered non-zero for its level) and logged at
/// once by dus_trc_log. Every function is safe to call from many threads at once.
///
/// By default each logged report or trace is one line on standard error (one write per line,
/// so the lines of several threads never mix):
///
///     BMM FATAL 11504 bmm_format_bw.cpp:42 kiv::ctlrsvc::bmm::BitmapFormatBw::prepareInfo: text
///     BMM TRACE2 bmm_format_bw.cpp:97 kiv::ctlrsvc::bmm::BitmapFormatBw::verify: text
///
/// Trace levels are off unless DUS_TRACE_LEVEL holds a level N (levels 1..N are then on; a value
/// that is not a whole number of 0 or more leaves them off, and N is capped at 100); the
/// variable is read once, on the first call of trace_enabled. A test may override it
/// (dus::SetTraceLevel in dus/capture.h).
#ifndef DUS_DUS_H_
#define DUS_DUS_H_

#if defined(_WIN32)
#define DUS_API
#else
/// Exports a function of the diagnostics library (libbmm_dus) from its shared library.
#define DUS_API __attribute__((visibility("default")))
#endif

extern "C" {

/// Opaque handle to a formatted message; valid from its making until the matching log call,
/// which releases it. Each handle is logged exactly once, by any thread.
typedef struct dus_message* dus_handle;

/// Non-zero when tracing at `level` (1 or more) is on; 0 for a level of 0 or less. Remembers
/// the level on the calling thread for that thread's next dus_trc_msg.
DUS_API int trace_enabled(int level);

/// Formats a trace message with printf semantics (any length; a null `format` gives an empty
/// text) at the level that trace_enabled last answered on this thread. The caller passes the
/// handle to dus_trc_log. An allocation failure throws std::bad_alloc.
DUS_API dus_handle dus_trc_msg(const char* format, ...) __attribute__((format(printf, 1, 2)));

/// Logs and releases the trace made by dus_trc_msg, naming the place it comes from: source
/// `file` (shown by its base name), `line`, the qualified `function` and the component's `tag`
/// (each may be null). A null `message` logs nothing. While a test hook is installed
/// (dus::SetHook) the record goes to the hook instead of standard error.
DUS_API void dus_trc_log(const char* file, int line, const char* function, const char* tag,
                         dus_handle message);

/// Makes a fatal report with printf semantics: `first` selects the report class, `code` is the
/// error code (the bitmap format library's is 11504). The caller passes the handle to
/// dus_sds_log. An allocation failure throws std::bad_alloc.
DUS_API dus_handle dus_sds_fatal(int first, int code, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

/// Logs and releases the report made by dus_sds_fatal, naming its place as dus_trc_log does.
/// Returns to the caller, which goes on: a fatal report ends nothing.
DUS_API void dus_sds_log(const char* file, int line, const char* function, const char* tag,
                         dus_handle report);
}

#endif  // DUS_DUS_H_
