#include "checks.h"

#include <bmm/memory_bitmap_stream.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <new>

#include "library.h"
#include "tool_error.h"

namespace bmmtool {

namespace {

using kiv::ctlrsvc::bmm::MemoryBitmapStream;

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The library's verify compares a stored CRC or checksum last and says
// "Incorrect crc [actual=<computed>, expected=<stored>]" (VerifyStream shows them in hex).
bool ParseCrcMismatch(const std::string& reason, std::uint32_t* computed) {
  unsigned actual = 0, expected = 0;
  if (std::sscanf(reason.c_str(), "Incorrect crc [actual=0x%x, expected=0x%x]", &actual,
                  &expected) != 2)
    return false;
  *computed = static_cast<std::uint32_t>(actual);
  return true;
}

// Why DetectType named no type, as a line about the file.
std::string UnidentifiedReason(const std::string& why) {
  return StartsWith(why, "truncated: ") ? why : "not a bitmap stream: " + why;
}

// Reports that name a CRC or checksum mismatch: the check-value check has spoken for them.
bool IsCheckValueReport(const std::string& text) {
  return StartsWith(text, "Bitmap crc differs [") || StartsWith(text, "Checksum differs [");
}

CheckResult Identify(IBitmapStream& stream, const TypeInfo* forced, const TypeInfo** type) {
  if (forced != nullptr) {
    *type = forced;
    return {"identify", Outcome::kPass,
            std::string("read as ") + forced->name + " (" + forced->title + ")"};
  }
  BitmapType detected;
  std::string why;
  if (!DetectType(stream, &detected, &why))
    return {"identify", Outcome::kFail, UnidentifiedReason(why)};
  *type = &Describe(detected);
  return {"identify", Outcome::kPass, std::string((*type)->name) + " (" + (*type)->title + ")"};
}

// Reads the whole data part through the format, as a reader of the stream would: band by band,
// so the memory does not grow with the page.
CheckResult Decode(IBitmapFormat& format, std::shared_ptr<IBitmapStream> stream,
                   const TypeInfo& type) {
  BitmapInfo info;
  info.setType(type.type);
  std::string problems;
  auto note = [&](const Reports& reports) {
    for (const std::string& text : reports.fatals())
      if (!IsCheckValueReport(text)) problems += (problems.empty() ? "" : "; ") + text;
  };
  {
    Reports reports;
    IBitmapFormat::ThumbnailFileList thumbnails;
    format.readInfo(stream, info, thumbnails);
    note(reports);
  }
  const std::uint64_t raw = RawBytes(type.type, info.getPixelWidth(), info.getPixelHeight());
  const std::int32_t size = format.getBufferSize(info);
  if (size < 0 || static_cast<std::uint64_t>(size) < raw) {
    problems = "buffer size " + std::to_string(size) + " does not hold the page";
  } else if (raw == 0) {
    // A page without pixels has nothing to decode, however many empty scanlines it declares.
  } else if (auto reader = BandReaderFor(stream, info)) {
    Reports reports;
    const std::int64_t lineBytes = reader->getLineBytes();
    const std::int32_t perCall = LinesPerBand(lineBytes, info.getPixelHeight());
    std::vector<std::uint8_t> band(
        static_cast<std::size_t>(std::max<std::int64_t>(lineBytes * perCall, 1)));
    std::int64_t lines = 0;
    for (std::int32_t n; (n = reader->readLines(band.data(), perCall)) > 0;) lines += n;
    note(reports);
    if (problems.empty() && lines != info.getPixelHeight())
      problems = "the page ends after " + std::to_string(lines) + " of " +
                 std::to_string(info.getPixelHeight()) + " scanlines";
  } else {  // a type without a band reader in this build is read whole
    Reports reports;
    std::vector<std::uint8_t> page;
    try {
      page.assign(static_cast<std::size_t>(size), 0);
    } catch (const std::bad_alloc&) {
      throw ToolError("out of memory for a page of " + std::to_string(size) + " bytes");
    }
    format.readData(stream, info, page.data());
    note(reports);
  }
  if (!problems.empty()) return {"decode", Outcome::kFail, "data does not decode: " + problems};
  const std::string page = std::to_string(info.getPixelWidth()) + " x " +
                           std::to_string(info.getPixelHeight()) + " page";
  return {"decode", Outcome::kPass,
          type.compressed ? page + " decoded" : page + ", " + std::to_string(raw) + " bytes read"};
}

}  // namespace

StreamDescription DescribeStream(IBitmapStream& stream, const TypeInfo* forced) {
  StreamDescription d;
  d.header.streamBytes = stream.getSize();
  if (forced != nullptr) {
    d.type = forced;
  } else {
    BitmapType detected;
    std::string why;
    if (!DetectType(stream, &detected, &why)) {
      d.problem = UnidentifiedReason(why);
      return d;
    }
    d.type = &Describe(detected);
  }
  d.header = ReadHeaderReport(stream, d.type->type);
  d.problem = d.header.problem;
  return d;
}

const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::kPass:
      return "pass";
    case Outcome::kFail:
      return "fail";
    case Outcome::kSkip:
      break;
  }
  return "skip";
}

bool VerifyResult::passed() const {
  for (const CheckResult& c : checks)
    if (c.outcome == Outcome::kFail) return false;
  return true;
}

std::vector<std::string> VerifyResult::failures() const {
  std::vector<std::string> reasons;
  for (const CheckResult& c : checks)
    if (c.outcome == Outcome::kFail) reasons.push_back(c.reason);
  return reasons;
}

bool ProtectionOn() {
  static const bool on = [] {
    auto format = FormatFor(BitmapType::BwMll);
    Reports reports;
    BitmapInfo info;
    info.setType(BitmapType::BwMll);
    format->writeHeader(std::make_shared<MemoryBitmapStream>(), info);
    for (const std::string& text : reports.fatals())
      if (text == "CRC is not supported for streaming bitmaps") return true;
    return false;
  }();
  return on;
}

VerifyResult VerifyBitmapStream(std::shared_ptr<IBitmapStream> stream,
                                const VerifyOptions& options) {
  VerifyResult result;
  result.checks.push_back(Identify(*stream, options.forced, &result.type));
  if (result.type == nullptr) return result;
  const TypeInfo& type = *result.type;
  auto format = FormatFor(type.type);

  // The format's verify compares a stored check value last, and only while protection is on;
  // that comparison is reported as the check-value check of its own, in hex.
  const HeaderReport header = ReadHeaderReport(*stream, type.type);
  std::string reason = VerifyStream(*format, stream, options.width, options.height);
  std::uint32_t computed = 0;
  const bool mismatch = header.protection != Protection::kNone && header.stored != 0 &&
                        ParseCrcMismatch(reason, &computed);
  if (mismatch) reason.clear();
  const bool headerOk = reason.empty();
  result.checks.push_back({"header", headerOk ? Outcome::kPass : Outcome::kFail,
                           headerOk ? "the format's checks pass" : reason});

  if (header.protection != Protection::kNone) {
    const std::string kind = ProtectionName(header.protection);
    const std::string stored = "stored " + kind + " " + Hex(header.stored);
    CheckResult check{kind, Outcome::kSkip, ""};
    if (mismatch) {
      check = {kind, Outcome::kFail, stored + " differs from the data's " + Hex(computed)};
    } else if (!headerOk) {
      check.reason = "not checked: the header check failed";
    } else if (header.stored == 0) {
      check = {kind, Outcome::kPass, "none stored"};
    } else if (!ProtectionOn()) {
      check.reason = stored + " not checked: protection is off in this process";
      if (!options.quick) check.outcome = Outcome::kFail;
    } else {
      check = {kind, Outcome::kPass, stored + " matches the data"};
    }
    if (!options.quick || check.outcome != Outcome::kSkip) result.checks.push_back(check);
  }

  if (!options.quick) {
    if (headerOk)
      result.checks.push_back(Decode(*format, stream, type));
    else
      result.checks.push_back({"decode", Outcome::kSkip, "not read: the header check failed"});
  }
  return result;
}

}  // namespace bmmtool
