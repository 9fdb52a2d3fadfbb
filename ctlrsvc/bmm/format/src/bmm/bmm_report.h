// Message building, fatal reports and traces of the bitmap format library.
//
// Every report goes to the controller's diagnostics library with the error code 11504, the
// first argument 1 and the component tag "BMM", and names its origin: the source file as the
// compiler's file-name macro gives it, the line, and the qualified function name with the
// namespace word kiv (a function in an unnamed namespace is named
// "kiv::ctlrsvc::bmm::`anonymous-namespace'::Name"). The origin is taken from the call site by
// the macros below, so it cannot drift from the code.
//
//   BMM_FATAL(format, values...)         fatal report, text built with MakeMessage
//   BMM_FATAL_DIRECT(format, values...)  fatal report, format and values handed to the
//                                        diagnostics library as they are
//   BMM_TRACE(level, format, values...)  trace, built only when the level is on
//   BMM_VERIFY(condition, format, ...)   inside verify: when the condition fails, trace the
//                                        message at level 2 (built only when on), return false
//
// The _AT forms take an explicit Origin, for code shared by several classes that must report
// under the class it serves (BMM_ORIGIN_AS, at a line of that class's source file). The compiler
// checks each format against its values; values shown through %ld or %lu are 32-bit and must be
// widened with AsLong or AsULong.
#ifndef BMM_BMM_REPORT_H_
#define BMM_BMM_REPORT_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <type_traits>

#include "dus/dus.h"

namespace kiv::ctlrsvc::bmm {

inline constexpr int kFatalFirstArgument = 1;
inline constexpr int kErrorCode = 11504;
inline constexpr const char* kComponentTag = "BMM";
inline constexpr int kTraceVerify = 2;  // a failed check inside verify
inline constexpr int kTraceCheck = 3;   // CRC and checksum outcomes
inline constexpr std::size_t kMessageBufferSize = 8192;

// Where a report comes from. `className`, when set, replaces the class (and namespace) part of
// the name derived from `prettyFunction`.
struct Origin {
  const char* file;
  int line;
  const char* prettyFunction;
  const char* className = nullptr;
};

// A line of a source file, both as the compiler names them.
struct SourceLine {
  const char* file;
  int line;
};

// The qualified name "kiv::...::Class::method" of the function whose __PRETTY_FUNCTION__ is
// `prettyFunction`: return type, parameters, qualifiers and template arguments dropped.
std::string QualifiedName(std::string_view prettyFunction, const char* className = nullptr);

// The text MakeMessage returns for a message that cannot be built or does not fit.
const std::string& FallbackText();

// Values as printf receives them: enumerations as their underlying integer, the rest unchanged.
template <class T>
constexpr auto PrintfValue(T value) {
  if constexpr (std::is_enum_v<T>) {
    return static_cast<std::underlying_type_t<T>>(value);
  } else {
    return value;
  }
}

// Formats `format` with `values` into an 8192-byte buffer with snprintf semantics. A text of up
// to 8191 characters comes back whole (up to its first zero byte); a longer one, or a format
// that cannot be formatted, gives FallbackText() and nothing of the truncated text.
template <class... Values>
std::string MakeMessage(const std::string& format, Values... values) {
  char buffer[kMessageBufferSize];
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
#endif
  const int needed = std::snprintf(buffer, sizeof buffer, format.c_str(), PrintfValue(values)...);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
  if (static_cast<unsigned int>(needed) < kMessageBufferSize) return std::string(buffer);
  return FallbackText();
}

// A 32-bit value shown through %ld: signed from its 32-bit form, so 0xFFFFFFFF shows as -1.
constexpr long AsLong(std::uint32_t value) { return static_cast<std::int32_t>(value); }
constexpr long AsLong(std::int32_t value) { return value; }
// A 32-bit value shown through %lu.
constexpr unsigned long AsULong(std::uint32_t value) { return value; }

static_assert(AsLong(0xFFFFFFFFu) == -1);

// Raises a fatal report whose text is already built (passed to the diagnostics library through
// "%s"). The caller goes on.
void RaiseFatal(const Origin& origin, const std::string& text);
// Logs a fatal report made by dus_sds_fatal.
void LogFatal(const Origin& origin, dus_handle report);
// Logs a trace made by dus_trc_msg.
void LogTrace(const Origin& origin, dus_handle message);
// Traces an already built text at `level` (through "%s"); the caller has asked trace_enabled.
void TraceText(const Origin& origin, const std::string& text);

// While one lives, the fatal reports whose text the library builds (BMM_FATAL) and verify's
// reasons (BMM_VERIFY) made on this thread are collected here instead of going to the
// diagnostics library: the stream check returns its findings rather than raising them. Reports
// handed to the diagnostics library as format and values (BMM_FATAL_DIRECT) still go there.
class ReportCollector {
 public:
  ReportCollector();
  ~ReportCollector();
  ReportCollector(const ReportCollector&) = delete;
  ReportCollector& operator=(const ReportCollector&) = delete;

  // The collector of this thread, or nullptr.
  static ReportCollector* Active();

  const std::string& fatals() const { return fatals_; }  // "; "-joined, in order
  const std::string& reason() const { return reason_; }  // the last verify reason
  void clear() {
    fatals_.clear();
    reason_.clear();
  }
  void addFatal(const std::string& text) { fatals_ += (fatals_.empty() ? "" : "; ") + text; }
  void setReason(const std::string& text) { reason_ = text; }

 private:
  std::string fatals_;
  std::string reason_;
  ReportCollector* previous_;
};

// A verify rule failed: its reason to this thread's collector, or traced at level 2.
void VerifyFailed(const Origin& origin, const std::string& text);

namespace detail {
// Never called: lets the compiler check a format against its values in an unevaluated operand.
[[gnu::format(printf, 1, 2)]] int CheckPrintf(const char* format, ...);
}  // namespace detail

}  // namespace kiv::ctlrsvc::bmm

#define BMM_ORIGIN (::kiv::ctlrsvc::bmm::Origin{__FILE__, __LINE__, __PRETTY_FUNCTION__, nullptr})
// The line this macro stands on, in its source file.
#define BMM_SOURCE_LINE (::kiv::ctlrsvc::bmm::SourceLine{__FILE__, __LINE__})
// Origin of shared code that reports under the class it serves: that class's name, and a line of
// that class's source file (a SourceLine), never a line of the shared code with another file.
#define BMM_ORIGIN_AS(place, className) \
  (::kiv::ctlrsvc::bmm::Origin{(place).file, (place).line, __PRETTY_FUNCTION__, (className)})

#define BMM_CHECK_PRINTF(...) \
  static_cast<void>(sizeof(::kiv::ctlrsvc::bmm::detail::CheckPrintf(__VA_ARGS__)))

#define BMM_FATAL_AT(origin, ...)                                                             \
  do {                                                                                        \
    BMM_CHECK_PRINTF(__VA_ARGS__);                                                            \
    ::kiv::ctlrsvc::bmm::RaiseFatal((origin), ::kiv::ctlrsvc::bmm::MakeMessage(__VA_ARGS__)); \
  } while (0)
#define BMM_FATAL(...) BMM_FATAL_AT(BMM_ORIGIN, __VA_ARGS__)

#define BMM_FATAL_DIRECT_AT(origin, ...)                                                  \
  ::kiv::ctlrsvc::bmm::LogFatal((origin),                                                 \
                                ::dus_sds_fatal(::kiv::ctlrsvc::bmm::kFatalFirstArgument, \
                                                ::kiv::ctlrsvc::bmm::kErrorCode, __VA_ARGS__))
#define BMM_FATAL_DIRECT(...) BMM_FATAL_DIRECT_AT(BMM_ORIGIN, __VA_ARGS__)

#define BMM_TRACE_AT(level, origin, ...)                                   \
  do {                                                                     \
    if (::trace_enabled(level) != 0)                                       \
      ::kiv::ctlrsvc::bmm::LogTrace((origin), ::dus_trc_msg(__VA_ARGS__)); \
  } while (0)
#define BMM_TRACE(level, ...) BMM_TRACE_AT(level, BMM_ORIGIN, __VA_ARGS__)

#define BMM_VERIFY_AT(origin, condition, ...)                                             \
  do {                                                                                    \
    BMM_CHECK_PRINTF(__VA_ARGS__);                                                        \
    if (!(condition)) {                                                                   \
      if (::kiv::ctlrsvc::bmm::ReportCollector::Active() != nullptr ||                    \
          ::trace_enabled(::kiv::ctlrsvc::bmm::kTraceVerify) != 0)                        \
        ::kiv::ctlrsvc::bmm::VerifyFailed((origin),                                       \
                                          ::kiv::ctlrsvc::bmm::MakeMessage(__VA_ARGS__)); \
      return false;                                                                       \
    }                                                                                     \
  } while (0)
#define BMM_VERIFY(condition, ...) BMM_VERIFY_AT(BMM_ORIGIN, condition, __VA_ARGS__)

#endif  // BMM_BMM_REPORT_H_
