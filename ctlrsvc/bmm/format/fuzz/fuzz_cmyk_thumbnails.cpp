// The CMYK thumbnail directory: readInfo, then a script of thumbnail operations, on an
// arbitrary stream.
//
// Input: a count byte (operations = count % 16), that many operations of 13 bytes each (a kind
// byte, then the thumbnail's width, height and size or the record's compressed size,
// little-endian 32-bit), then the stream bytes.
//   kind % 4 == 0  addThumbnail with that width, height and size
//   kind % 4 == 1  set the record's compressed size (the "bitmap closed" state) to the size
//   kind % 4 == 2  writeHeader, then readInfo again
//   kind % 4 == 3  verify and completeInfo
//
// Contract checked: the list never holds more than 256 thumbnails; addThumbnail adds exactly
// one unless the list is full or the next offset is refused (-1), and the offset it enters is
// the one getNextThumbnailFileOffset gave; the list matches the record's thumbnail list.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "bmm/ibitmap_format.h"
#include "bmm/memory_bitmap_stream.h"
#include "fuzz_quiet.h"
#include "fuzz_support.h"

namespace {

using kiv::ctlrsvc::bmm::IBitmapFormat;
using kiv::ctlrsvc::bmm::MemoryBitmapStream;
using kiv::iface::bmmi::BitmapInfo;
using kiv::iface::bmmi::BitmapType;
using kiv::iface::bmmi::ThumbnailInfo;

constexpr std::size_t kMaxThumbnails = 256;

void CheckLists(const BitmapInfo& info, const IBitmapFormat::ThumbnailFileList& list) {
  if (list.size() > kMaxThumbnails) bmm_fuzz::Fail("more than 256 thumbnails in the list");
  const std::vector<ThumbnailInfo> own = info.getThumbnails();
  if (own.size() != list.size()) bmm_fuzz::Fail("record and list disagree");
  for (std::size_t i = 0; i < own.size(); ++i)
    if (own[i].getWidth() != list[i].getWidth() || own[i].getHeight() != list[i].getHeight() ||
        own[i].getSize() != list[i].getSize())
      bmm_fuzz::Fail("record and list disagree");
}

}  // namespace

BMM_FUZZ_QUIET_INITIALIZE

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::shared_ptr<IBitmapFormat> format = IBitmapFormat::GetFormat(BitmapType::Cmyk);
  if (!format) return 0;
  bmm_fuzz::Input input(data, size);
  struct Operation {
    std::uint8_t kind;
    std::int32_t width, height, size;
  };
  std::vector<Operation> script(input.u8() % 16);
  for (Operation& op : script) op = {input.u8(), input.i32(), input.i32(), input.i32()};
  auto stream = std::make_shared<MemoryBitmapStream>(
      std::vector<std::uint8_t>(input.rest(), input.rest() + input.restSize()));

  BitmapInfo info;
  info.setType(BitmapType::Cmyk);
  IBitmapFormat::ThumbnailFileList list;
  format->readInfo(stream, info, list);
  CheckLists(info, list);
  for (const Operation& op : script) {
    switch (op.kind % 4) {
      case 0: {
        const std::size_t before = list.size();
        const std::int32_t offset = format->getNextThumbnailFileOffset(info, list);
        ThumbnailInfo thumbnail;
        thumbnail.setWidth(op.width);
        thumbnail.setHeight(op.height);
        thumbnail.setSize(op.size);
        format->addThumbnail(stream, thumbnail, info, list);
        // A full list, an offset that no stream reaches (refused as -1), or a size that is
        // negative or ends the thumbnail beyond 32 bits, adds nothing.
        const bool fits = op.size >= 0 && std::int64_t{offset} + op.size <= INT32_MAX;
        const std::size_t expected =
            before >= kMaxThumbnails || offset < 0 || !fits ? before : before + 1;
        if (list.size() != expected) bmm_fuzz::Fail("addThumbnail changed the list wrongly");
        if (list.size() > before && list.back().getOffset() != offset)
          bmm_fuzz::Fail("addThumbnail entered another offset");
        break;
      }
      case 1:
        info.setSizeCompressed(op.size);
        break;
      case 2:
        format->writeHeader(stream, info);
        format->readInfo(stream, info, list);
        break;
      default: {
        format->verify(stream, info);
        BitmapInfo completed = info;
        format->completeInfo(stream, completed);
        break;
      }
    }
    CheckLists(info, list);
  }
  return 0;
}
