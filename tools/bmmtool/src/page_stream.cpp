/*
 * Moves pages between pictures and bitmap streams a band of scanlines at a time, so neither
 * direction gathers the whole page in a buffer here. Encoding settles the page size and its limits
 * first, then a scanline maker fills each band for the band writer, and the finished stream is
 * read back as a check. Decoding reads the stream's record, sorts out empty, damaged and oversized
 * pages, then sends each scanline through a row emitter to the picture writer. Library reports
 * gather in a Reports object that must be asked after the library calls; a fatal one becomes a
 * ToolError, with status 2 when encoding and 1 when decoding.
 */
#include "page_stream.h"

#include <algorithm>
#include <vector>

#include "bmm/bitmap_index.h"
#include "tool_error.h"

namespace bmmtool {

namespace {

// Relies on truncating division, so v must not be negative and `to` must be positive: 65 to a
// multiple of 32 gives 96 / 32 * 32 = 96, 64 gives 95 / 32 * 32 = 64, and 0 stays 0.
std::int64_t RoundUp(std::int64_t v, std::int64_t to) { return (v + to - 1) / to * to; }

// The largest header (CMYK) and, for MLL, one more scanline must fit beside the page in a
// stream's 32-bit sizes.
constexpr std::int64_t kLargestHeader = 31784;

}  // namespace

void EncodePicture(ImageReader& reader, const TypeInfo& type, bool pad,
                   const EncodeOptions& options, std::shared_ptr<IBitmapStream> stream,
                   const std::string& name, const std::string& streamName) {
  const ImageHeader& h = reader.header();
  const std::int64_t width = pad ? RoundUp(h.width, type.align) : h.width;
  const std::int64_t height = pad ? RoundUp(h.height, type.align) : h.height;
  // Padded dimensions leave no remainder, so only an unpadded picture is refused here.
  if (width % type.align != 0 || height % type.align != 0)
    throw ToolError(name + ": " + std::to_string(h.width) + " x " + std::to_string(h.height) +
                    " does not fit type " + type.name + ": width and height must be multiples of " +
                    std::to_string(type.align) + "; --pad pads the page with white to " +
                    std::to_string(RoundUp(h.width, type.align)) + " x " +
                    std::to_string(RoundUp(h.height, type.align)));
  // Both dimensions are at most 2^20 + 63 here: the product is far inside 63 bits.
  const auto raw = static_cast<std::int64_t>(RawBytes(type.type, width, height));
  // Summed in 64 bits, so the comparison itself cannot wrap. At a width of 1024 the largest page
  // that passes has 2147483647 - 31784 - 1024 = 2147450839 raw bytes.
  if (raw + kLargestHeader + width > 0x7FFFFFFF)
    throw ToolError(name + ": a " + std::to_string(width) + " x " + std::to_string(height) +
                    " page of type " + type.name + " needs " + std::to_string(raw) +
                    " bytes; streams hold less than 2 GiB");
  // The CMYK layout's pixel data starts behind the room of the first thumbnail; with no pixels
  // the writer writes nothing there, and a stream that short never verifies.
  if (type.type == BitmapType::Cmyk && raw == 0)
    throw ToolError(name + ": the page is " + std::to_string(width) + " x " +
                    std::to_string(height) + " pixels; type cmyk keeps no page without pixels");
  auto format = FormatFor(type.type);
  BitmapInfo info = PrepareRecord(*format, type.type, static_cast<std::int32_t>(width),
                                  static_cast<std::int32_t>(height), name);
  {
    // The inner block ends the lives of the maker and the writer before VerifyStream reads the
    // stream back.
    ScanlineMaker maker(reader, type, static_cast<std::int32_t>(width),
                        static_cast<std::int32_t>(height), options, name);
    auto writer = BandWriterFor(stream, info, streamName);
    Reports reports;
    const std::int64_t lineBytes = maker.lineBytes();
    const std::int64_t perCall = LinesPerBand(lineBytes, height);
    // A page without pixels can make the product 0; one byte keeps band.data() a real address,
    // which an empty vector does not promise.
    std::vector<std::uint8_t> band(
        static_cast<std::size_t>(std::max<std::int64_t>(lineBytes * perCall, 1)));
    // The last band takes what is left: 100 lines at 40 per call go out as 40, 40 and 20. perCall
    // must be at least 1, or y would stand still.
    for (std::int64_t y = 0; y < height;) {
      const std::int64_t count = std::min(perCall, height - y);
      for (std::int64_t i = 0; i < count; ++i) maker.next(band.data() + lineBytes * i);
      writer->writeLines(band.data(), static_cast<std::int32_t>(count));
      reports.throwIfFatal(streamName, kExitTrouble);
      y += count;
    }
    // Comes after the last band, and also runs for a page of no lines, which skips the loop.
    writer->finish(info);
    reports.throwIfFatal(streamName, kExitTrouble);
  }
  // Compares with the record's dimensions, which were prepared from the padded size and not the
  // picture's own.
  const std::string reason =
      VerifyStream(*format, stream, info.getPixelWidth(), info.getPixelHeight());
  if (!reason.empty()) throw ToolError(streamName + ": written stream fails: " + reason);
}

void DecodeStream(std::shared_ptr<IBitmapStream> stream, const TypeInfo& type,
                  FileFormat fileFormat, std::FILE* file, const std::string& name,
                  const std::string& outName, std::int64_t maxPixels, bool turned) {
  if (turned && type.type == BitmapType::Ycc)
    throw ToolError(name +
                    ": a ycc page cannot be turned by the scanline (its chroma rows are "
                    "carried by pairs of lines); decode it and turn the picture");
  // Starts as the page's own kind, which NativeKind may replace with the one the file format
  // stores; the emitter gets both.
  PixelKind stored = type.kind;
  NativeKind(fileFormat, type.kind, &stored);
  auto format = FormatFor(type.type);
  BitmapInfo info;
  IBitmapFormat::ThumbnailFileList thumbnails;
  ReadStreamInfo(*format, stream, type.type, name, info, thumbnails);
  const std::int32_t width = info.getPixelWidth(), height = info.getPixelHeight();
  const ImageHeader header{width, height, stored};
  // An empty page leaves before the damage check and the pixel limit.
  if (width == 0 || height == 0) {
    // Nothing to read: the picture is its header, whatever the stream declares beside it.
    if (fileFormat == FileFormat::kPng)
      throw ToolError(name + ": the page is " + std::to_string(width) + " x " +
                      std::to_string(height) +
                      " pixels; a PNG holds at least one pixel (PAM and PNM take an empty page)");
    CreateImageWriter(fileFormat, header, file, outName)->finish();
    return;
  }
  CheckHoldsPage(*format, info, name);  // damage first (status 1), then the limit (status 2)
  CheckPixelLimit(width, height, maxPixels, name);
  if (turned) {
    // The bands from the page's last on, each turned: one band in memory, whatever the page.
    Reports reports;
    const auto index = kiv::ctlrsvc::bmm::BandIndex::Build(stream, info);
    // Asked before the null test, so that a reported cause wins over the general message.
    reports.throwIfFatal(name, kExitCheckFailed);
    if (!index) throw ToolError(name + ": the library reads no such page", kExitCheckFailed);
    auto writer = CreateImageWriter(fileFormat, header, file, outName);
    RowEmitter emitter(type, width, stored, *writer);
    const std::int64_t lineBytes = index->getLineBytes();
    std::vector<std::uint8_t> band(
        static_cast<std::size_t>(lineBytes * kiv::ctlrsvc::bmm::BandIndex::kBandLines));
    for (std::int32_t k = 0; k < index->getBandCount(); ++k) {
      const std::int32_t count = index->readBandTurned(k, band.data());
      // Stands before the emit loop so that lines of a band reported as damaged never reach the
      // picture.
      reports.throwIfFatal(name, kExitCheckFailed);
      for (std::int32_t i = 0; i < count; ++i) emitter.emit(band.data() + lineBytes * i);
    }
    writer->finish();
    return;
  }
  auto reader = BandReaderFor(stream, info, name);
  auto writer = CreateImageWriter(fileFormat, header, file, outName);
  RowEmitter emitter(type, width, stored, *writer);
  const std::int64_t lineBytes = reader->getLineBytes();
  const std::int64_t perCall = LinesPerBand(lineBytes, height);
  std::vector<std::uint8_t> band(static_cast<std::size_t>(lineBytes * perCall));
  Reports reports;
  std::int64_t done = 0;
  while (done < height) {
    // readLines may give fewer lines than asked, so progress follows count: with 100 lines and 64
    // per call, a first return of 50 makes the next request 50.
    const std::int32_t count =
        reader->readLines(band.data(), static_cast<std::int32_t>(std::min(perCall, height - done)));
    // Damage stops the picture at once: what follows it is not the page.
    reports.throwIfFatal(name, kExitCheckFailed);
    // Without this, a reader that returns 0 and reports nothing would keep the loop running
    // forever.
    if (count <= 0)
      throw ToolError(name + ": the page ends after " + std::to_string(done) + " of " +
                          std::to_string(height) + " scanlines",
                      kExitCheckFailed);
    for (std::int32_t i = 0; i < count; ++i) emitter.emit(band.data() + lineBytes * i);
    done += count;
  }
  writer->finish();
}

}  // namespace bmmtool
