#include "checks.h"

#include <cstddef>
#include <utility>

#include "library.h"

namespace bmmtool {

using kiv::ctlrsvc::bmm::IBitmapStream;

StreamDescription DescribeStream(IBitmapStream& stream, const TypeInfo* forced) {
  StreamDescription d;
  d.header = kiv::ctlrsvc::bmm::DescribeStream(
      stream, forced ? std::optional<BitmapType>(forced->type) : std::nullopt);
  if (d.header.type) d.type = &Describe(*d.header.type);
  d.problem = d.header.problem;
  return d;
}

bool VerifyResult::passed() const {
  for (const CheckStep& c : checks)
    if (c.outcome == CheckOutcome::kFail) return false;
  return true;
}

std::vector<std::string> VerifyResult::failures() const {
  std::vector<std::string> reasons;
  for (const CheckStep& c : checks)
    if (c.outcome == CheckOutcome::kFail) reasons.push_back(c.reason);
  return reasons;
}

VerifyResult VerifyBitmapStream(std::shared_ptr<IBitmapStream> stream,
                                const VerifyOptions& options) {
  kiv::ctlrsvc::bmm::CheckOptions check;
  if (options.forced != nullptr) check.as = options.forced->type;
  check.width = options.width;
  check.height = options.height;
  check.decode = !options.quick;
  check.checkValue = !options.quick || options.crc;
  check.maxPixels = options.maxPixels;
  kiv::ctlrsvc::bmm::CheckReport report = kiv::ctlrsvc::bmm::CheckStream(std::move(stream), check);
  VerifyResult result;
  if (report.type) result.type = &Describe(*report.type);
  result.checks = std::move(report.steps);
  // The format's reports quote header bytes as they stand: shown as the tool shows every
  // library report. The identification's reason is the library's own text, escaped already.
  // A check value that does not match is shown from its numbers, in hex.
  for (std::size_t i = 1; i < result.checks.size(); ++i) {
    CheckStep& step = result.checks[i];
    step.reason = step.outcome == CheckOutcome::kFail && step.stored && step.computed && report.type
                      ? CheckValueText(*report.type, *step.stored, *step.computed)
                      : ReportText(step.reason);
  }
  // The identification in the tool's words: the type's name and title.
  if (result.type != nullptr && !result.checks.empty() &&
      result.checks.front().outcome == CheckOutcome::kPass)
    result.checks.front().reason = std::string(options.forced != nullptr ? "read as " : "") +
                                   result.type->name + " (" + result.type->title + ")";
  return result;
}

}  // namespace bmmtool
