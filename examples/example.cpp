// Writes a generated test page as a bilevel stream of type 0 to a file, verifies it, opens it
// (the type from the stream's leading bytes), reads it back checked and says whether the pixels
// came back exactly.
//
//   bmm_example [FILE]     (default: page-bw.bmm)
#include <bmm/bitmap_read.h>
#include <bmm/file_bitmap_stream.h>
#include <bmm/ibitmap_format.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using kiv::ctlrsvc::bmm::FileBitmapStream;
using kiv::ctlrsvc::bmm::FindingName;
using kiv::ctlrsvc::bmm::IBitmapFormat;
using kiv::ctlrsvc::bmm::OpenBitmap;
using kiv::ctlrsvc::bmm::ReadBitmap;
using kiv::ctlrsvc::bmm::ReadVerdict;
using kiv::iface::bmmi::BitmapInfo;
using kiv::iface::bmmi::BitmapType;

// A small page: a frame, a few bars of "text" and a halftone patch; 1 = black, the most
// significant bit of each byte is the leftmost pixel.
std::vector<std::uint8_t> MakePage(int width, int height) {
  const int stride = width / 8;
  std::vector<std::uint8_t> page(static_cast<std::size_t>(stride) * height, 0);
  auto set = [&](int x, int y) { page[y * stride + x / 8] |= 0x80 >> (x % 8); };
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const bool frame = x < 4 || y < 4 || x >= width - 4 || y >= height - 4;
      const bool text = y > 40 && y < height / 2 && (y / 12) % 2 == 0 &&
                        ((x * 7 + y) / 5) % 3 != 0 && x > 32 && x < width - 32;
      const bool halftone = y > height / 2 + 16 && y < height - 32 && x > width / 4 &&
                            x < 3 * width / 4 && (x % 4) * (y % 4) < (x * 4 / width);
      if (frame || text || halftone) set(x, y);
    }
  }
  return page;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : "page-bw.bmm";
  auto format = IBitmapFormat::GetFormat(BitmapType::Bw);

  BitmapInfo info;
  info.setPixelWidth(640);
  info.setPixelHeight(480);
  format->prepareInfo(info);
  std::vector<std::uint8_t> page = MakePage(info.getPixelWidth(), info.getPixelHeight());

  std::string error;
  auto out = FileBitmapStream::Open(path, FileBitmapStream::Mode::kWrite, &error);
  if (!out) {
    std::fprintf(stderr, "bmm_example: %s\n", error.c_str());
    return 2;
  }
  format->writeData(out, info, page.data());
  if (!out->good()) {
    std::fprintf(stderr, "bmm_example: %s\n", out->lastError().c_str());
    return 2;
  }
  out.reset();

  auto in = FileBitmapStream::Open(path, FileBitmapStream::Mode::kRead, &error);
  if (!in) {
    std::fprintf(stderr, "bmm_example: %s\n", error.c_str());
    return 2;
  }
  const bool verified = format->verify(in, BitmapInfo());
  BitmapInfo read;
  ReadVerdict verdict = OpenBitmap(in, read);
  std::vector<std::uint8_t> back(static_cast<std::size_t>(format->getBufferSize(read)));
  if (verdict.passed()) verdict = ReadBitmap(in, read, back.data());
  const bool exact = back == page;
  std::printf("%s: %d x %d bilevel (type %d), %d bytes, verified: %s, read: %s, exact: %s\n",
              path.c_str(), read.getPixelWidth(), read.getPixelHeight(),
              static_cast<int>(read.getType()), in->getSize(), verified ? "yes" : "no",
              verdict.passed() ? "passed" : FindingName(verdict.finding), exact ? "yes" : "no");
  if (!verdict.passed()) std::printf("%s\n", verdict.text.c_str());
  return verified && verdict.passed() && exact ? 0 : 1;
}
