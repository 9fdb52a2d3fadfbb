// OpenBitmap of bitmap_read.h: the type from the stream's leading bytes, the header through that
// type's format, the record filled as readInfo fills it, with its type.
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bmm/bitmap_read.h"
#include "bmm/bmm_crc.h"
#include "bmm/bmm_report.h"
#include "bmm/ibitmap_format.h"
#include "bmm_describe.h"

namespace kiv::ctlrsvc::bmm {

namespace {

using kiv::iface::bmmi::BitmapInfo;
using kiv::iface::bmmi::BitmapType;

ReadVerdict Refused(Finding finding, std::string text) {
  ReadVerdict verdict;
  verdict.finding = finding;
  verdict.text = std::move(text);
  verdict.firstLine = 0;
  return verdict;
}

}  // namespace

ReadVerdict OpenBitmap(std::shared_ptr<IBitmapStream> stream, BitmapInfo& info,
                       std::vector<kiv::iface::bmmi::ThumbnailFileInfo>* thumbnails) {
  try {
    // Opening reads the header: a stored check value is the checked read's to compare.
    const ScopedCrcSwitch noCrc(false);
    ReportCollector reports;
    std::string why;
    const std::optional<BitmapType> type = describe::IdentifyStream(*stream, &why);
    if (!type) return Refused(Finding::kType, why);
    std::shared_ptr<IBitmapFormat> format = IBitmapFormat::GetFormat(*type);
    if (!format) return Refused(Finding::kType, "the library serves no such type");
    // A header that calls for more bytes than the stream holds is a cut stream; any other rule
    // of the layout it breaks is the format's reason.
    const StreamDescription d = DescribeStream(*stream, *type);
    if (d.problem.rfind("truncated: ", 0) == 0) return Refused(Finding::kTruncated, d.problem);
    if (!format->verify(stream, BitmapInfo())) {
      std::string reason = reports.reason();
      if (!reports.fatals().empty()) reason += (reason.empty() ? "" : "; ") + reports.fatals();
      return Refused(Finding::kHeader, reason.empty() ? "the format refuses the header" : reason);
    }
    reports.clear();
    // The caller's record keeps what the header does not carry (its bitmap id); the rest is the
    // stream's.
    BitmapInfo opened = info;
    opened.setType(*type);
    opened.setPixelWidth(0);
    opened.setPixelHeight(0);
    opened.setThumbnails({});
    IBitmapFormat::ThumbnailFileList files;
    format->readInfo(stream, opened, files);
    if (!reports.fatals().empty()) return Refused(Finding::kHeader, reports.fatals());
    info = std::move(opened);
    if (thumbnails != nullptr) *thumbnails = std::move(files);
    return {};
  } catch (const std::bad_alloc&) {
    return Refused(Finding::kMemory, "not enough memory to open the stream");
  }
}

}  // namespace kiv::ctlrsvc::bmm
