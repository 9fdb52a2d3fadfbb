// ReadBitmap: the whole page through the band reader of its type, checked as the caller chose,
// in one pass over the stream. The scanlines go straight into the caller's buffer, which for
// every type but YCC is laid out as the reader delivers them; YCC's planes are filled from its
// scanlines a band at a time.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "bmm/bitmap_band.h"
#include "bmm/bitmap_read.h"
#include "bmm/bmm_bytes.h"
#include "bmm/bmm_report.h"
#include "bmm/ibitmap_format.h"
#include "bmm_band_internal.h"
#include "bmm_type_table.h"

namespace kiv::ctlrsvc::bmm {

namespace {

using kiv::iface::bmmi::BitmapInfo;
using kiv::iface::bmmi::BitmapType;

constexpr std::int64_t kBandBytes = 1 << 20;  // what a band through a scratch buffer holds
constexpr std::int32_t kPlaceLines = 256;     // scanlines a call into the caller's buffer

// Scanlines per call through a scratch buffer of about kBandBytes.
std::int32_t LinesPerBand(std::int64_t lineBytes, std::int32_t lines) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      kBandBytes / std::max<std::int64_t>(lineBytes, 1), 1, std::max(lines, 1)));
}

}  // namespace

ReadVerdict ReadBitmap(std::shared_ptr<IBitmapStream> stream, const BitmapInfo& info, void* data,
                       ReadCheck check) {
  ReadVerdict refusal;
  std::unique_ptr<IBandReader> reader =
      MakeCheckedBandReader(std::move(stream), info, ChecksOf(check), &refusal, BMM_ORIGIN);
  if (!reader) return refusal;
  const std::int64_t lineBytes = reader->getLineBytes();
  const std::int32_t height = std::max(info.getPixelHeight(), 0);
  const std::int64_t room =
      std::max(IBitmapFormat::GetFormat(info.getType())->getBufferSize(info), 0);
  if (data == nullptr && room > 0) {
    BMM_FATAL("No buffer [type=%d]", static_cast<int>(info.getType()));
    refusal.finding = Finding::kUsage;
    refusal.text = MakeMessage("No buffer [type=%d]", static_cast<int>(info.getType()));
    refusal.firstLine = 0;
    return refusal;
  }
  auto* page = static_cast<std::uint8_t*>(data);
  std::vector<std::uint8_t> scratch;
  std::int32_t done = 0;
  if (info.getType() == BitmapType::Ycc) {
    const std::int32_t band = LinesPerBand(lineBytes, height);
    scratch.resize(static_cast<std::size_t>(band * lineBytes));
    while (done < height) {
      const std::int32_t n = reader->readLines(scratch.data(), std::min(band, height - done));
      if (n <= 0) break;
      PutYccScanlines(info, done, n, scratch.data(), page);
      done += n;
    }
  } else {
    // The scanlines the caller's buffer holds, straight into it; any the record's size leaves
    // no room for (a record the reader reports) through a scratch band, so the page ends.
    const std::int32_t fit =
        lineBytes == 0
            ? height
            : static_cast<std::int32_t>(std::min<std::int64_t>(height, room / lineBytes));
    // A band of lines a call: the reader places what it finds no closer than the call it was
    // found in, and MLL decodes a whole band where it is asked for one.
    for (std::int32_t n;
         done < fit &&
         (n = reader->readLines(page + done * lineBytes, std::min(kPlaceLines, fit - done))) > 0;)
      done += n;
    if (done < height) {
      const std::int32_t band = LinesPerBand(lineBytes, height - done);
      scratch.resize(static_cast<std::size_t>(band * std::max<std::int64_t>(lineBytes, 1)));
      for (std::int32_t n;
           done < height &&
           (n = reader->readLines(scratch.data(), std::min(band, height - done))) > 0;)
        done += n;
    }
    if (fit < height && reader->verdict().passed()) {
      const std::string text = MakeMessage("Bitmap buffer too small [size=%d, width=%d, height=%d]",
                                           info.getSize(), info.getPixelWidth(), height);
      RaiseFatal(BMM_ORIGIN, text);
      ReadVerdict verdict;
      verdict.finding = Finding::kRecord;
      verdict.text = text;
      verdict.firstLine = fit;
      return verdict;
    }
  }
  return reader->verdict();
}

}  // namespace kiv::ctlrsvc::bmm
