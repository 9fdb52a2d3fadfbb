// Writes, verifies and reads back a small Sun raster bitmap through the installed library, whole
// and band by band, and checks a run-length stream written with its checksum.
#include <bmm/bitmap_band.h>
#include <bmm/bitmap_check.h>
#include <bmm/ibitmap_format.h>
#include <bmm/memory_bitmap_stream.h>

#include <cstdio>
#include <memory>
#include <vector>

// Each failed check returns its own exit code, 1 to 8, so the code alone tells which step broke.
// The steps build on each other: the banded part reuses the info, pixels, stream and buffers of
// the whole-bitmap part.
int main() {
  using kiv::ctlrsvc::bmm::IBitmapFormat;
  using kiv::iface::bmmi::BitmapInfo;
  using kiv::iface::bmmi::BitmapType;
  auto format = IBitmapFormat::GetFormat(BitmapType::Bw);
  if (!format) return 1;
  BitmapInfo info;
  info.setPixelWidth(64);
  info.setPixelHeight(8);
  format->prepareInfo(info);
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(info.getSize()), 0x5A);
  auto stream = std::make_shared<kiv::ctlrsvc::bmm::MemoryBitmapStream>();
  format->writeData(stream, info, pixels.data());
  if (!format->verify(stream, BitmapInfo())) return 2;
  BitmapInfo read;
  IBitmapFormat::ThumbnailFileList list;
  // The header is read into a fresh info, so the buffer size below comes from the stream and not
  // from the values set above.
  format->readInfo(stream, read, list);
  std::vector<std::uint8_t> back(static_cast<std::size_t>(format->getBufferSize(read)));
  format->readData(stream, read, back.data());
  if (back != pixels) return 3;

  auto banded = std::make_shared<kiv::ctlrsvc::bmm::MemoryBitmapStream>();
  auto writer = kiv::ctlrsvc::bmm::IBandWriter::Create(banded, info);
  if (!writer) return 4;
  for (int line = 0; line < 8; ++line) writer->writeLines(pixels.data() + line * 8, 1);
  writer->finish(info);
  if (banded->bytes() != stream->bytes()) return 5;
  auto reader = kiv::ctlrsvc::bmm::IBandReader::Create(banded, read);
  // Asks for 100 lines though the buffer holds 8, so the reader must stop at the bitmap's height
  // and return 8.
  if (!reader || reader->readLines(back.data(), 100) != 8 || back != pixels) return 6;

  BitmapInfo rl;
  rl.setType(BitmapType::BwRl32);
  rl.setPixelWidth(64);
  rl.setPixelHeight(32);
  IBitmapFormat::GetFormat(BitmapType::BwRl32)->prepareInfo(rl);
  std::vector<std::uint8_t> page(static_cast<std::size_t>(rl.getSize()), 0x5A);
  auto protectedStream = std::make_shared<kiv::ctlrsvc::bmm::MemoryBitmapStream>();
  kiv::ctlrsvc::bmm::WriteBitmap(protectedStream, rl, page.data(),
                                 kiv::ctlrsvc::bmm::CheckValue::kStore);
  // A stored value of zero counts as no checksum written.
  if (kiv::ctlrsvc::bmm::DescribeStream(*protectedStream).stored == 0) return 7;
  if (!kiv::ctlrsvc::bmm::CheckStream(protectedStream).passed()) return 8;
  std::puts("consumer: ok");
  return 0;
}
