// The C++ examples of the README as one program, for a page of any of the eight types: written
// whole and band by band, opened from the stream's leading bytes, read back checked, read by
// band index and checked as a stored stream. Each README block is here line for line (CTest
// checks that), so the README shows code that compiles and runs; a run prints no report.
//
//   bmm_readme_example TYPE [WIDTH HEIGHT]   (TYPE 0 to 7; default 4992 x 7040)
#include <bmm/bitmap_band.h>
#include <bmm/bitmap_check.h>
#include <bmm/bitmap_index.h>
#include <bmm/bitmap_read.h>
#include <bmm/ibitmap_format.h>
#include <bmm/memory_bitmap_stream.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace kiv::ctlrsvc::bmm;
using kiv::iface::bmmi::BitmapInfo;
using kiv::iface::bmmi::BitmapType;

namespace {

// What a verdict says, for a person; whether it passed.
bool Passed(const char* what, const ReadVerdict& verdict) {
  if (verdict.passed()) return true;
  std::printf("%s: %s at line %lld: %s\n", what, FindingName(verdict.finding),
              static_cast<long long>(verdict.firstLine), verdict.text.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    std::fprintf(stderr, "usage: %s TYPE [WIDTH HEIGHT]\n", argv[0]);
    return 2;
  }
  const auto type = static_cast<BitmapType>(std::atoi(argv[1]));
  const std::int32_t width = argc == 4 ? std::atoi(argv[2]) : 4992;
  const std::int32_t height = argc == 4 ? std::atoi(argv[3]) : 7040;
  bool good = true;

  // The README's blocks as the README shows them, aligned comments included.
  // clang-format off
  // ---- the whole page ----
  std::shared_ptr<IBitmapFormat> format = IBitmapFormat::GetFormat(type);  // any of the eight

  BitmapInfo info;                      // the caller's description of the page
  info.setType(type);
  info.setPixelWidth(width);            // e.g. 4992 x 7040; MLL, run-length: multiples of 32 / 64
  info.setPixelHeight(height);
  if (type == BitmapType::Cmyk) info.setSize(4 * width * height);  // CMYK: the caller's size
  format->prepareInfo(info);            // tests the dimensions, fills the sizes
  std::vector<std::uint8_t> pixels(format->getBufferSize(info));  // readData's layout of the page

  auto stream = std::make_shared<MemoryBitmapStream>();
  format->writeData(stream, info, pixels.data());     // header + data (compressed where the type compresses)

  bool ok = format->verify(stream, BitmapInfo());     // false, with a level-2 trace, for a bad stream

  BitmapInfo read;                                    // filled from the stream, its type included
  ReadVerdict opened = OpenBitmap(stream, read);      // the type from the stream's leading bytes
  std::vector<std::uint8_t> back(IBitmapFormat::GetFormat(read.getType())->getBufferSize(read));
  ReadVerdict verdict = ReadBitmap(stream, read, back.data());  // decoded and checked in one pass
  if (!verdict.passed())                              // the finding, and the first line that may be wrong
    std::printf("%s at line %lld: %s\n", FindingName(verdict.finding),
                static_cast<long long>(verdict.firstLine), verdict.text.c_str());

  good = ok && Passed("open", opened) && verdict.passed() && good;
  good = std::equal(back.begin(), back.begin() + info.getSize(), pixels.begin()) && good;

  // ---- band by band ----
  {
    auto banded = std::make_shared<MemoryBitmapStream>();
    std::unique_ptr<IBandWriter> writer = IBandWriter::Create(banded, info);  // info as prepareInfo left it
    std::vector<std::uint8_t> band(64 * writer->getLineBytes());
    for (std::int32_t y = 0; y < info.getPixelHeight(); y += 64) {
      const std::int32_t lines = std::min(64, info.getPixelHeight() - y);
      // ... render `lines` scanlines into band ...
      writer->writeLines(band.data(), lines);
    }
    writer->finish(info);                                // the header last; stores the compressed size

    std::unique_ptr<IBandReader> reader = IBandReader::Create(banded, read);  // read as OpenBitmap filled it
    std::int64_t delivered = 0;
    while (std::int32_t lines = reader->readLines(band.data(), 64)) {
      // ... print `lines` scanlines from band ...
      delivered += lines;
    }
    ReadVerdict checked = reader->verdict();             // check value and end of code, as it was read

    good = Passed("bands", checked) && delivered == read.getPixelHeight() &&
           banded->bytes() == stream->bytes() && good;
  }

  // ---- bands in any order ----
  {
    std::unique_ptr<BandIndex> index = BandIndex::Build(stream, read);  // read as OpenBitmap filled it
    std::vector<std::uint8_t> band(BandIndex::kBandLines * index->getLineBytes());
    index->readBand(index->getBandCount() - 1, band.data());  // the last band, its lines in page order
    if (read.getType() != BitmapType::Ycc)                   // YCC's planes are not turned
      for (std::int32_t k = 0; k < index->getBandCount(); ++k)
        index->readBandTurned(k, band.data());                // lines reversed, each line mirrored
  }

  // ---- stream checks ----
  {
    StreamDescription d = DescribeStream(*stream);       // type, header fields, stored check value
    CheckReport report = CheckStream(stream);            // verify, check value, full decode, end of code
    for (const CheckStep& step : report.steps)
      if (step.outcome == CheckOutcome::kFail)           // step.offset, step.firstLine: where damage is
        std::printf("%s: %s\n", step.name.c_str(), step.reason.c_str());

    WriteBitmap(stream, info, pixels.data(), CheckValue::kStore);  // a CRC or checksum for this call

    good = d.type == type && report.passed() && good;
  }
  // clang-format on

  std::printf("type %d, %d x %d: %s\n", static_cast<int>(type), width, height,
              good ? "written, opened and read back exactly" : "FAILED");
  return good ? 0 : 1;
}
