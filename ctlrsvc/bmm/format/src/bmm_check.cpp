// The stream checks of bitmap_check.h: DescribeStream over each layout's own part
// (bmm_describe.h), CheckStream over the formats, their band readers and the codecs' end rules,
// and WriteBitmap over the band writers.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "bmm/bitmap_band.h"
#include "bmm/bitmap_check.h"
#include "bmm/bmm_bytes.h"
#include "bmm/bmm_crc.h"
#include "bmm/bmm_report.h"
#include "bmm/ibitmap_format.h"
#include "bmm_band_internal.h"
#include "bmm_describe.h"
#include "bmm_format_common.h"
#include "bmm_stream_guard.h"

namespace kiv::ctlrsvc::bmm {

namespace describe {

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

HeaderField Number(const char* name, std::int64_t value, const char* meaning) {
  return {name, value, false, std::to_string(value), meaning};
}

HeaderField HexField(const char* name, std::uint32_t value, const char* meaning) {
  return {name, value, true, Hex(value), meaning};
}

std::string Tag(const std::uint8_t* bytes) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    if (std::isprint(bytes[i]) && bytes[i] != '"' && bytes[i] != '\\') {
      text.push_back(static_cast<char>(bytes[i]));
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", bytes[i]);
      text += escape;
    }
  }
  return text;
}

HeaderField Magic(const char* name, std::uint32_t value, const std::uint8_t* bytes,
                  const char* meaning) {
  std::string shown = "\"";
  shown.append(Tag(bytes)).append("\" ").append(meaning);
  return {name, value, true, Hex(value), shown};
}

std::optional<kiv::iface::bmmi::BitmapType> IdentifyStream(IBitmapStream& stream,
                                                           std::string* why) {
  using kiv::iface::bmmi::BitmapType;
  const std::int32_t size = stream.getSize();
  if (size < 4) {
    *why = "not a bitmap stream: too short to carry a type (" + std::to_string(size) + " bytes)";
    return std::nullopt;
  }
  std::uint8_t lead[kLeadBytes];
  ReadAt(stream, 0, lead, std::min(size, kLeadBytes));
  BitmapType type{};
  if (IdentifySun(lead, &type) || IdentifyCmyk(lead, &type) || IdentifyMll(lead, &type) ||
      Identify8Bit(lead, &type))
    return type;
  std::string refused;
  if (IdentifyRl(lead, size, &type, &refused)) {
    if (refused.empty()) return type;
    *why = refused;
    return std::nullopt;
  }
  *why = "not a bitmap stream: unknown identification " + Hex(LoadBe32(lead)) + " \"" + Tag(lead) +
         "\"";
  return std::nullopt;
}

std::string TypeDisagreement(kiv::iface::bmmi::BitmapType asked, IBitmapStream& stream) {
  std::string why;
  const std::optional<kiv::iface::bmmi::BitmapType> named = IdentifyStream(stream, &why);
  if (!named || *named == asked) return "";
  return std::string("type differs: read as ") + BitmapTypeName(asked) +
         ", the stream's leading bytes name " + BitmapTypeName(*named);
}

}  // namespace describe

namespace {

using kiv::iface::bmmi::BitmapInfo;
using kiv::iface::bmmi::BitmapType;

bool IsCompressed(BitmapType type) {
  return type == BitmapType::BwMll || type == BitmapType::BwRl32 || type == BitmapType::BwRl64;
}

std::string PageText(std::int64_t width, std::int64_t height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

// The stored check value and the one the data gives, for the layouts that store one.
bool CheckValues(BitmapType type, IBitmapStream& stream, std::uint32_t* stored,
                 std::uint32_t* computed) {
  if (type == BitmapType::BwMll) return describe::MllCheckValues(stream, stored, computed);
  return describe::RlCheckValues(stream, stored, computed);
}

// The format's verify with the expected dimensions, its reason collected: "" when it passes.
std::string Verify(IBitmapFormat& format, const std::shared_ptr<IBitmapStream>& stream,
                   const CheckOptions& options) {
  ReportCollector reports;
  BitmapInfo expected;
  expected.setPixelWidth(options.width);
  expected.setPixelHeight(options.height);
  if (format.verify(stream, expected)) return "";
  std::string reason = reports.reason();
  if (!reports.fatals().empty()) reason += (reason.empty() ? "" : "; ") + reports.fatals();
  return reason.empty() ? "verify failed" : reason;
}

CheckStep CheckValueStep(BitmapType type, IBitmapStream& stream, Protection protection,
                         bool headerOk) {
  const std::string kind = ProtectionName(protection);
  if (!headerOk) return {kind, CheckOutcome::kSkip, "not checked: the header check failed"};
  std::uint32_t stored = 0, computed = 0;
  ReportCollector reports;
  const bool compared = CheckValues(type, stream, &stored, &computed);
  if (!reports.fatals().empty()) return {kind, CheckOutcome::kFail, reports.fatals()};
  if (!compared || stored == 0) return {kind, CheckOutcome::kPass, "none stored"};
  const std::string text = "stored " + kind + " " + describe::Hex(stored);
  CheckStep step{kind, CheckOutcome::kPass, text + " matches the data"};
  if (stored != computed) {
    step.outcome = CheckOutcome::kFail;
    step.reason = text + " differs from the data's " + describe::Hex(computed);
  }
  step.stored = stored;
  step.computed = computed;
  return step;
}

// Scanlines per readLines call: one for the run-length types, whose decoder can then tell the
// scanline that damage starts in; otherwise (and for empty scanlines, which a page of width 0
// may have by the billion) about a megabyte's worth.
std::int32_t LinesPerCall(BitmapType type, std::int64_t lineBytes, std::int64_t height) {
  if ((type == BitmapType::BwRl32 || type == BitmapType::BwRl64) && lineBytes > 0) return 1;
  constexpr std::int64_t kBandBytes = 1 << 20;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      kBandBytes / std::max<std::int64_t>(lineBytes, 1), 1, std::max<std::int64_t>(height, 1)));
}

CheckStep DecodeStep(IBitmapFormat& format, const std::shared_ptr<IBitmapStream>& stream,
                     BitmapType type, std::int64_t maxPixels) {
  CheckStep step{"decode", CheckOutcome::kFail, ""};
  ReportCollector reports;
  BitmapInfo info;
  info.setType(type);
  IBitmapFormat::ThumbnailFileList thumbnails;
  format.readInfo(stream, info, thumbnails);
  const std::int64_t width = info.getPixelWidth(), height = info.getPixelHeight();
  std::string problems = reports.fatals();
  const std::uint64_t raw = RawBytes(type, width, height);
  const std::int32_t size = format.getBufferSize(info);
  ReadVerdict found;
  if (size < 0 || static_cast<std::uint64_t>(size) < raw) {
    problems = "buffer size " + std::to_string(size) + " does not hold the page";
  } else if (!WithinPixelLimit(width, height, maxPixels)) {
    step.reason = "not read: a " + PageText(width, height) + " page is beyond the pixel limit of " +
                  std::to_string(maxPixels) + " pixels (raise the limit, or switch it off, to " +
                  "check it)";
    return step;
  } else if (raw > 0 || IsCompressed(type)) {
    // A compressed page without pixels still has a code whose end is checked.
    reports.clear();
    // The code's end is checked here, the check value in a step of its own.
    ReadChecks checks;
    checks.codeEnd = true;
    checks.reportCodeEnd = false;
    std::unique_ptr<IBandReader> reader =
        MakeCheckedBandReader(stream, info, checks, nullptr, BMM_ORIGIN);
    if (reader) {
      const std::int64_t lineBytes = reader->getLineBytes();
      const std::int32_t perCall = LinesPerCall(type, lineBytes, height);
      std::vector<std::uint8_t> band(
          static_cast<std::size_t>(std::max<std::int64_t>(lineBytes * perCall, 1)));
      std::int64_t lines = 0;
      for (std::int32_t n; (n = reader->readLines(band.data(), perCall)) > 0;) lines += n;
      found = reader->verdict();
      if (reports.fatals().empty() && lines != height)
        problems = "the page ends after " + std::to_string(lines) + " of " +
                   std::to_string(height) + " scanlines";
    }
    if (!reports.fatals().empty()) problems = reports.fatals();
  }
  if (found.finding == Finding::kDamage || found.finding == Finding::kTruncated) {
    step.offset = found.offset;
    step.firstLine = step.intactLines = found.firstLine;
  } else if (found.finding == Finding::kCodeEnd) {
    // The page decoded whole from a code that does not end with it: where the code went wrong
    // cannot be told, so no scanline of the page can be trusted.
    step.offset = found.offset;
    step.firstLine = step.intactLines = 0;
    if (problems.empty())
      problems = "the code does not end where the page ends (byte " + std::to_string(found.offset) +
                 " of " + std::to_string(stream->getSize()) + ")";
  }
  if (!problems.empty()) {
    step.reason = "data does not decode: " + problems;
    return step;
  }
  step.outcome = CheckOutcome::kPass;
  step.reason = IsCompressed(type)
                    ? PageText(width, height) + " page decoded"
                    : PageText(width, height) + " page, " + std::to_string(raw) + " bytes read";
  return step;
}

}  // namespace

StreamDescription DescribeStream(IBitmapStream& stream, std::optional<BitmapType> as) {
  // A stream that delivers fewer bytes than it holds is the description's problem, not a
  // report.
  ReportCollector reports;
  std::shared_ptr<StreamGuard> guard;
  try {
    // The caller's stream, not owned here, behind the guard.
    guard = std::make_shared<StreamGuard>(
        std::shared_ptr<IBitmapStream>(&stream, [](IBitmapStream*) {}));
    StreamDescription d = describe::DescribeAs(*guard, as);
    if (!reports.fatals().empty()) d.problem = "stream: " + reports.fatals();
    return d;
  } catch (const std::bad_alloc&) {
    if (guard) guard->rethrowIfThrown();
    StreamDescription d;
    d.problem = describe::kNoMemory;
    return d;
  }
}

namespace describe {

StreamDescription DescribeAs(IBitmapStream& stream, std::optional<BitmapType> as) {
  StreamDescription d;
  d.streamBytes = stream.getSize();
  d.type = as ? as : describe::IdentifyStream(stream, &d.problem);
  if (!d.type) return d;
  switch (*d.type) {
    case BitmapType::Bw:
      DescribeSun(stream, d);
      break;
    case BitmapType::BwMll:
      DescribeMll(stream, d);
      break;
    case BitmapType::BwRl32:
    case BitmapType::BwRl64:
      DescribeRl(stream, d);
      break;
    case BitmapType::Gray:
    case BitmapType::Rgb:
    case BitmapType::Ycc:
      Describe8Bit(stream, d);
      break;
    case BitmapType::Cmyk:
      DescribeCmyk(stream, d);
      break;
  }
  // A type asked for is compared with the one the leading bytes name: the fields are shown as
  // asked, but the header cannot be taken at its word.
  const std::string differs = as ? describe::TypeDisagreement(*as, stream) : std::string();
  d.rawBytes = RawBytes(*d.type, d.width, d.height);
  if (!differs.empty()) {
    d.problem = differs;
    return d;
  }
  if (d.fields.empty()) {
    d.problem = std::string("truncated: the ") + BitmapTypeName(*d.type) + " header is " +
                std::to_string(d.headerBytes) + " bytes, file holds " +
                std::to_string(d.streamBytes);
    return d;
  }
  if (d.declaredBytes > d.streamBytes)
    d.problem = "truncated: header says " + std::to_string(d.declaredBytes) +
                " bytes, file holds " + std::to_string(d.streamBytes);
  return d;
}

}  // namespace describe

namespace {

// CheckStream's steps, in order, into `report`.
void CheckSteps(const std::shared_ptr<IBitmapStream>& stream, const CheckOptions& options,
                CheckReport& report) {
  std::string why;
  {
    ReportCollector reports;
    report.type = options.as ? options.as : describe::IdentifyStream(*stream, &why);
    // A stream that does not deliver its leading bytes is not identified.
    if (!reports.fatals().empty()) {
      report.type.reset();
      report.steps.push_back({"identify", CheckOutcome::kFail, reports.fatals()});
      return;
    }
  }
  if (!report.type) {
    report.steps.push_back({"identify", CheckOutcome::kFail, why});
    return;
  }
  const BitmapType type = *report.type;
  // A stream whose leading bytes name another type than the one asked for is not checked as
  // that type (an MLL code taken for raw pixels decodes to a page of noise). Bytes that name no
  // type are left to the format's own checks, which refuse them with its reason.
  if (options.as) {
    std::string differs = describe::TypeDisagreement(type, *stream);
    if (!differs.empty()) {
      report.steps.push_back({"identify", CheckOutcome::kFail, std::move(differs)});
      return;
    }
  }
  report.steps.push_back({"identify", CheckOutcome::kPass,
                          std::string(options.as ? "read as " : "") + BitmapTypeName(type)});
  std::shared_ptr<IBitmapFormat> format = IBitmapFormat::GetFormat(type);
  if (!format) {
    report.steps.push_back({"header", CheckOutcome::kFail, "the library serves no such type"});
    return;
  }
  const std::string reason = Verify(*format, stream, options);
  const bool headerOk = reason.empty();
  report.steps.push_back({"header", headerOk ? CheckOutcome::kPass : CheckOutcome::kFail,
                          headerOk ? "the format's checks pass" : reason});
  if (type == BitmapType::Cmyk && headerOk) {
    // The thumbnail directory against the layout, beyond what verify asks of it: a directory
    // that points into the header or the pixels would be read back as pictures.
    ReportCollector reports;
    std::int32_t entries = 0;
    std::string problem = describe::CmykThumbnailProblem(*stream, &entries);
    if (!reports.fatals().empty()) problem = reports.fatals();
    if (!problem.empty()) {
      report.steps.push_back({"thumbnails", CheckOutcome::kFail, std::move(problem)});
    } else if (entries > 0) {
      report.steps.push_back({"thumbnails", CheckOutcome::kPass,
                              std::to_string(entries) + " in the directory, each where the " +
                                  "layout has room for it"});
    }
  }
  if (IsCompressed(type) && options.checkValue) {
    const Protection protection =
        type == BitmapType::BwMll ? Protection::kCrc : Protection::kChecksum;
    CheckStep step = CheckValueStep(type, *stream, protection, headerOk);
    // A quick check names only a check value it compared.
    if (options.decode || step.outcome != CheckOutcome::kSkip) report.steps.push_back(step);
  }
  if (!options.decode) return;
  if (!headerOk) {
    report.steps.push_back({"decode", CheckOutcome::kSkip, "not read: the header check failed"});
    return;
  }
  report.steps.push_back(DecodeStep(*format, stream, type, options.maxPixels));
}

}  // namespace

CheckReport CheckStream(std::shared_ptr<IBitmapStream> stream, const CheckOptions& options) {
  CheckReport report;
  // Stored check values are compared here, once, whatever the process's switch says; the
  // verify and band reader below compare none of their own.
  const ScopedCrcSwitch noCrc(false);
  // Whatever the steps meet is in their results: nothing reaches the diagnostics library.
  ReportCollector reports;
  std::shared_ptr<StreamGuard> guard;
  try {
    guard = std::make_shared<StreamGuard>(std::move(stream));
    CheckSteps(guard, options, report);
  } catch (const std::bad_alloc&) {
    // The caller's stream's own exception goes back to the caller; the library's is a step.
    if (guard) guard->rethrowIfThrown();
    report.steps.push_back({"memory", CheckOutcome::kFail, "not enough memory for the check"});
    return report;
  }
  // A step that took an exception of the caller's stream for a failure of its own: the caller
  // gets the exception as it was thrown.
  guard->rethrowIfThrown();
  return report;
}

namespace {

// The page written in one call of the band writer; `index` (where given) takes the writer's
// index of the page.
void WritePage(std::shared_ptr<IBitmapStream> stream, BitmapInfo& info, const void* data,
               CheckValue checkValue, std::vector<std::uint8_t>* index) {
  const BitmapType type = info.getType();
  if (!IsCompressed(type)) {
    // The unencoded layouts store no check value, and their writeData only reads the page.
    std::shared_ptr<IBitmapFormat> format = IBitmapFormat::GetFormat(type);
    if (format) format->writeData(std::move(stream), info, const_cast<void*>(data));
    return;
  }
  // The compressed pages are the flat bytes of their scanlines: one call writes them all.
  std::unique_ptr<IBandWriter> writer = IBandWriter::Create(std::move(stream), info, checkValue);
  if (!writer) return;
  const std::int32_t lines = std::max(info.getPixelHeight(), 0);
  writer->writeLines(data, lines);
  writer->finish(info);
  if (index != nullptr) *index = writer->takeIndex();
}

void GuardedWritePage(std::shared_ptr<IBitmapStream> stream, BitmapInfo& info, const void* data,
                      CheckValue checkValue, std::vector<std::uint8_t>* index) {
  std::shared_ptr<StreamGuard> guard;
  try {
    guard = std::make_shared<StreamGuard>(std::move(stream));
    WritePage(guard, info, data, checkValue, index);
  } catch (const std::bad_alloc&) {
    if (guard) guard->rethrowIfThrown();
    BMM_FATAL("Allocation failed [type=%d, width=%d, height=%d]", static_cast<int>(info.getType()),
              info.getPixelWidth(), info.getPixelHeight());
    return;
  }
  // The band writer gives up on a stream that throws: the caller gets the exception.
  guard->rethrowIfThrown();
}

}  // namespace

void WriteBitmap(std::shared_ptr<IBitmapStream> stream, BitmapInfo& info, const void* data,
                 CheckValue checkValue) {
  GuardedWritePage(std::move(stream), info, data, checkValue, nullptr);
}

void WriteBitmap(std::shared_ptr<IBitmapStream> stream, BitmapInfo& info, const void* data,
                 CheckValue checkValue, std::vector<std::uint8_t>& index) {
  index.clear();
  GuardedWritePage(std::move(stream), info, data, checkValue, &index);
}

}  // namespace kiv::ctlrsvc::bmm
