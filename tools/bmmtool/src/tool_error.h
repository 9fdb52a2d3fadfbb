// The one error type of the tool: a text for standard error and the exit status it leads to.
#ifndef BMMTOOL_TOOL_ERROR_H_
#define BMMTOOL_TOOL_ERROR_H_

#include <stdexcept>
#include <string>

namespace bmmtool {

// Exit statuses: 0 success, 1 a file that fails a check, 2 trouble (usage, unreadable file).
inline constexpr int kExitOk = 0;
inline constexpr int kExitCheckFailed = 1;
inline constexpr int kExitTrouble = 2;

class ToolError : public std::runtime_error {
 public:
  explicit ToolError(const std::string& text, int status = kExitTrouble)
      : std::runtime_error(text), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

}  // namespace bmmtool

#endif  // BMMTOOL_TOOL_ERROR_H_
