// What `info` and `verify` find in a stream, as structured results: the tool prints them as text
// or JSON, and other callers (the Python package) take the same verdicts and reasons from here.
#ifndef BMMTOOL_CHECKS_H_
#define BMMTOOL_CHECKS_H_

#include <bmm/ibitmap_stream.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "layouts.h"

namespace bmmtool {

// ---- info ------------------------------------------------------------------------------------

struct StreamDescription {
  const TypeInfo* type = nullptr;  // nullptr: the bytes name no type
  HeaderReport header;             // filled when `type` is known
  // "" when the header can be taken at its word; otherwise why not ("not a bitmap stream: ...",
  // "truncated: header says N bytes, file holds M").
  std::string problem;
};

// The type (`forced`, or told from the leading bytes) and header fields of a stream.
StreamDescription DescribeStream(kiv::ctlrsvc::bmm::IBitmapStream& stream, const TypeInfo* forced);

// ---- verify ----------------------------------------------------------------------------------

enum class Outcome { kPass, kFail, kSkip };
const char* OutcomeName(Outcome outcome);  // "pass", "fail", "skip"

struct CheckResult {
  std::string name;  // "identify", "header", "crc" or "checksum", "decode"
  Outcome outcome = Outcome::kSkip;
  std::string reason;  // a line for a person; the library's own text where it gave one
};

struct VerifyResult {
  const TypeInfo* type = nullptr;  // nullptr when the bytes name no type
  std::vector<CheckResult> checks;
  bool passed() const;
  // The reasons of the failed checks, in order.
  std::vector<std::string> failures() const;
};

struct VerifyOptions {
  std::int32_t width = 0, height = 0;  // expected dimensions; 0 = any
  const TypeInfo* forced = nullptr;    // check as this type instead of the one the bytes name
  bool quick = false;                  // the format's header check only
};

// Checks one stream, in order: its identification; the format's verify; the stored CRC (MLL) or
// checksum (run-length) whenever one is stored; and (unless quick) a full read of the data,
// which must decode to the whole page without a report. A stored check value is tested only
// while the library's protection is on in this process (EnableCrc before the first library
// call); otherwise that check fails, saying so, rather than pass unchecked. Quick keeps to the
// format's verify and tests a stored value only when protection is on.
//
// Throws ToolError (status 2) only for trouble outside the stream (memory).
VerifyResult VerifyBitmapStream(std::shared_ptr<kiv::ctlrsvc::bmm::IBitmapStream> stream,
                                const VerifyOptions& options);

// Whether the library's CRC and checksum protection is on in this process. Asks the library
// once: a streaming MLL header refuses protection with a report only while it is on.
bool ProtectionOn();

}  // namespace bmmtool

#endif  // BMMTOOL_CHECKS_H_
