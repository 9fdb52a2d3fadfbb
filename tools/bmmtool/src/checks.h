// What `info` and `verify` find in a stream, as the library's stream checks give it
// (<bmm/bitmap_check.h>), with the tool's names for the types.
#ifndef BMMTOOL_CHECKS_H_
#define BMMTOOL_CHECKS_H_

#include <bmm/bitmap_check.h>
#include <bmm/ibitmap_stream.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "layouts.h"

namespace bmmtool {

using kiv::ctlrsvc::bmm::CheckOutcome;
using kiv::ctlrsvc::bmm::CheckStep;
using kiv::ctlrsvc::bmm::HeaderField;
using kiv::ctlrsvc::bmm::Protection;
using kiv::ctlrsvc::bmm::ProtectionName;
using kiv::ctlrsvc::bmm::ThumbnailEntry;

// ---- info ------------------------------------------------------------------------------------

struct StreamDescription {
  const TypeInfo* type = nullptr;               // nullptr: the bytes name no type
  kiv::ctlrsvc::bmm::StreamDescription header;  // the library's description
  // "" when the header can be taken at its word; otherwise why not ("not a bitmap stream: ...",
  // "truncated: header says N bytes, file holds M").
  std::string problem;
};

// The type (`forced`, or told from the leading bytes) and header fields of a stream.
StreamDescription DescribeStream(kiv::ctlrsvc::bmm::IBitmapStream& stream, const TypeInfo* forced);

// ---- verify ----------------------------------------------------------------------------------

struct VerifyResult {
  const TypeInfo* type = nullptr;  // nullptr when the bytes name no type
  std::vector<CheckStep> checks;
  bool passed() const;
  // The reasons of the failed checks, in order.
  std::vector<std::string> failures() const;
};

struct VerifyOptions {
  std::int32_t width = 0, height = 0;  // expected dimensions; 0 = any
  const TypeInfo* forced = nullptr;    // check as this type instead of the one the bytes name
  bool quick = false;                  // the format's header check only
  bool crc = false;                    // with quick: compare a stored CRC or checksum too
  std::int64_t maxPixels = kiv::ctlrsvc::bmm::kDefaultMaxPixels;  // decode no larger page; 0: any
};

// The library's CheckStream of one stream (see bitmap_check.h): identification, the format's
// verify, the stored CRC or checksum whenever one is stored (with quick only when asked for),
// and unless quick a full decode that must end exactly where the page ends.
VerifyResult VerifyBitmapStream(std::shared_ptr<kiv::ctlrsvc::bmm::IBitmapStream> stream,
                                const VerifyOptions& options);

}  // namespace bmmtool

#endif  // BMMTOOL_CHECKS_H_
