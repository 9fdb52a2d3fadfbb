/*
 * Turns printf-style calls into heap-allocated messages and passes each logged one to the
 * installed hook or, without a hook, to standard error. A make call returns a raw handle that owns
 * its message, and the log call takes it back into a unique_ptr, so a handle must be logged
 * exactly once. The hook and its context are shared by the process and change together under one
 * lock. The last level found on is kept per thread and carries from trace_enabled to dus_trc_msg.
 */
#include "dus/dus.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <shared_mutex>
#include <string>

#include "dus/capture.h"

struct dus_message {
  int first = 0;
  int code = 0;
  int level = 0;
  std::string text;
};

namespace {

constexpr int kNoOverride = -1;

std::atomic<int> g_levelOverride{kNoOverride};
thread_local int t_lastLevel = 0;

std::shared_mutex g_hookMutex;
dus::Hook g_hook = nullptr;
void* g_hookContext = nullptr;

// Trailing text or a negative number counts as level 0, so "2x" switches tracing off, while "250"
// is cut to 100.
int EnvironmentLevel() {
  static const int level = [] {
    const char* value = std::getenv("DUS_TRACE_LEVEL");
    if (value == nullptr || *value == '\0') return 0;
    char* end = nullptr;
    const long parsed = std::strtol(value, &end, 10);
    if (*end != '\0' || parsed < 0) return 0;
    return parsed > 100 ? 100 : static_cast<int>(parsed);
  }();
  return level;
}

std::string FormatV(const char* format, std::va_list args) {
  std::va_list copy;
  // vsnprintf uses up the list it is given, so the first pass works on a copy and leaves `args`
  // fresh for a second.
  va_copy(copy, args);
  char small[512];
  const int needed = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (needed < 0) return "<unformattable message>";
  // `needed` leaves out the terminator: 511 characters still fit the 512-byte buffer, 512 take the
  // second pass.
  if (static_cast<std::size_t>(needed) < sizeof small) return std::string(small, needed);
  std::string text(static_cast<std::size_t>(needed) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<std::size_t>(needed));
  return text;
}

const char* BaseName(const char* path) {
  const char* base = path;
  for (const char* p = path; *p != '\0'; ++p)
    if (*p == '/') base = p + 1;
  return base;
}

void Emit(dus::Kind kind, const char* file, int line, const char* function, const char* tag,
          std::unique_ptr<dus_message> message) {
  if (!message) return;
  dus::Record record;
  record.kind = kind;
  record.level = message->level;
  record.first = message->first;
  record.code = message->code;
  record.file = file ? file : "";
  record.line = line;
  record.function = function ? function : "";
  record.tag = tag ? tag : "";
  record.text = std::move(message->text);
  {
    // Threads share this lock, so hooks can run at the same time. SetHook needs it exclusively and
    // so waits for running hooks to return, after which the old context is no longer used; a hook
    // must therefore not call SetHook itself.
    std::shared_lock<std::shared_mutex> lock(g_hookMutex);
    if (g_hook != nullptr) {
      g_hook(record, g_hookContext);
      return;
    }
  }
  // One fprintf per record: POSIX stdio locks the stream for the call, so lines never mix.
  if (kind == dus::Kind::kFatal) {
    std::fprintf(stderr, "%s FATAL %d %s:%d %s: %s\n", record.tag.c_str(), record.code,
                 BaseName(record.file.c_str()), line, record.function.c_str(), record.text.c_str());
  } else {
    std::fprintf(stderr, "%s TRACE%d %s:%d %s: %s\n", record.tag.c_str(), record.level,
                 BaseName(record.file.c_str()), line, record.function.c_str(), record.text.c_str());
  }
}

}  // namespace

extern "C" {

int trace_enabled(int level) {
  const int override = g_levelOverride.load(std::memory_order_relaxed);
  const int enabledUpTo = override == kNoOverride ? EnvironmentLevel() : override;
  const int on = level >= 1 && level <= enabledUpTo;
  // A level that is off leaves the earlier value in place, so a message made without a successful
  // query carries the level of an older one.
  if (on) t_lastLevel = level;
  return on;
}

dus_handle dus_trc_msg(const char* format, ...) {
  auto message = std::make_unique<dus_message>();
  message->level = t_lastLevel;
  std::va_list args;
  va_start(args, format);
  message->text = FormatV(format ? format : "", args);
  va_end(args);
  return message.release();
}

void dus_trc_log(const char* file, int line, const char* function, const char* tag,
                 dus_handle message) {
  Emit(dus::Kind::kTrace, file, line, function, tag, std::unique_ptr<dus_message>(message));
}

dus_handle dus_sds_fatal(int first, int code, const char* format, ...) {
  auto message = std::make_unique<dus_message>();
  message->first = first;
  message->code = code;
  std::va_list args;
  va_start(args, format);
  message->text = FormatV(format ? format : "", args);
  va_end(args);
  return message.release();
}

void dus_sds_log(const char* file, int line, const char* function, const char* tag,
                 dus_handle report) {
  Emit(dus::Kind::kFatal, file, line, function, tag, std::unique_ptr<dus_message>(report));
}

}  // extern "C"

namespace dus {

void SetHook(Hook hook, void* context) {
  std::unique_lock<std::shared_mutex> lock(g_hookMutex);
  g_hook = hook;
  g_hookContext = context;
}

void SetTraceLevel(int level) {
  // Any negative level becomes the one sentinel trace_enabled compares with; 0 stays an override
  // that switches all levels off.
  g_levelOverride.store(level < 0 ? kNoOverride : level, std::memory_order_relaxed);
}

}  // namespace dus
