#include "bmm/bmm_report.h"

#include <string>

namespace kiv::ctlrsvc::bmm {

namespace {

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::string QualifiedName(std::string_view prettyFunction, const char* className) {
  std::string name(prettyFunction);
  // g++ and clang spell the unnamed namespace differently; the controller's form is one word.
  ReplaceAll(name, "(anonymous namespace)", "`anonymous-namespace'");
  ReplaceAll(name, "{anonymous}", "`anonymous-namespace'");
  // Template argument lists that the compilers append: " [with T = ...]", " [T = ...]".
  if (const auto at = name.find(" ["); at != std::string::npos) name.resize(at);
  // Parameter list and the qualifiers behind it: cut at the '(' matching the last ')'.
  if (const auto close = name.rfind(')'); close != std::string::npos) {
    int depth = 0;
    for (std::size_t i = close + 1; i-- > 0;) {
      if (name[i] == ')') ++depth;
      if (name[i] == '(' && --depth == 0) {
        name.resize(i);
        break;
      }
    }
  }
  // Return type: everything up to the last space outside template brackets.
  int angle = 0;
  for (std::size_t i = name.size(); i-- > 0;) {
    if (name[i] == '>') ++angle;
    if (name[i] == '<') --angle;
    if (name[i] == ' ' && angle == 0) {
      name.erase(0, i + 1);
      break;
    }
  }
  if (className != nullptr) {
    // Template arguments of the shared class are no part of the reported name.
    std::string method = name;
    if (const auto at = method.rfind("::"); at != std::string::npos) method.erase(0, at + 2);
    name = std::string("kiv::ctlrsvc::bmm::") + className + "::" + method;
  }
  return name;
}

const std::string& FallbackText() {
  // Built once, on the first use; thread-safe by the rules of function-local statics.
  static const std::string text =
      "<malformed format string, incorrect number of arguments or msg doesn't fit in buffer>";
  return text;
}

namespace {
thread_local ReportCollector* tCollector = nullptr;
}  // namespace

ReportCollector::ReportCollector() : previous_(tCollector) { tCollector = this; }
ReportCollector::~ReportCollector() { tCollector = previous_; }
ReportCollector* ReportCollector::Active() { return tCollector; }

void VerifyFailed(const Origin& origin, const std::string& text) {
  if (tCollector != nullptr) {
    tCollector->setReason(text);
    return;
  }
  TraceText(origin, text);
}

void RaiseFatal(const Origin& origin, const std::string& text) {
  if (tCollector != nullptr) {
    tCollector->addFatal(text);
    return;
  }
  LogFatal(origin, ::dus_sds_fatal(kFatalFirstArgument, kErrorCode, "%s", text.c_str()));
}

void LogFatal(const Origin& origin, dus_handle report) {
  const std::string function = QualifiedName(origin.prettyFunction, origin.className);
  ::dus_sds_log(origin.file, origin.line, function.c_str(), kComponentTag, report);
}

void LogTrace(const Origin& origin, dus_handle message) {
  const std::string function = QualifiedName(origin.prettyFunction, origin.className);
  ::dus_trc_log(origin.file, origin.line, function.c_str(), kComponentTag, message);
}

void TraceText(const Origin& origin, const std::string& text) {
  LogTrace(origin, ::dus_trc_msg("%s", text.c_str()));
}

}  // namespace kiv::ctlrsvc::bmm
