// Writes the seed corpora of the fuzz targets: valid streams of every type the registry serves,
// written by the library itself, and valid code streams of both codecs, each with the prefix
// its target reads. Run as `bmm_fuzz_seeds <fuzz directory>`; the files land in corpus/<target>.
// The corpora are committed, together with the inputs a longer fuzzing run found that add
// coverage (merged with -merge=1); rerun this after a change of a layout or a code.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bmm/bitmap_index.h"
#include "bmm/bmm_bytes.h"
#include "bmm/ibitmap_format.h"
#include "bmm/memory_bitmap_stream.h"
#include "bmm_mll_codec.h"
#include "bmm_rl_codec.h"
#include "fuzz_quiet.h"
#include "fuzz_support.h"

namespace {

using kiv::ctlrsvc::bmm::IBitmapFormat;
using kiv::ctlrsvc::bmm::MemoryBitmapStream;
using kiv::iface::bmmi::BitmapInfo;
using kiv::iface::bmmi::BitmapType;
using kiv::iface::bmmi::ThumbnailInfo;
using Bytes = std::vector<std::uint8_t>;
namespace bmm = kiv::ctlrsvc::bmm;
namespace fs = std::filesystem;

fs::path g_root;

void Save(const std::string& target, const std::string& name, const Bytes& bytes) {
  const fs::path dir = g_root / "corpus" / target;
  fs::create_directories(dir);
  std::ofstream out(dir / name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Appends [first, last) to `bytes`. (Resizing and copying, rather than vector::insert, keeps
// g++ 12's -Warray-bounds from a false report on inserts into a one-byte vector at -O3.)
void Append(Bytes& bytes, const std::uint8_t* first, const std::uint8_t* last) {
  const std::size_t at = bytes.size();
  bytes.resize(at + static_cast<std::size_t>(last - first));
  std::copy(first, last, bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

void PutLe32(Bytes& bytes, std::uint32_t v) {
  const std::size_t at = bytes.size();
  bytes.resize(at + 4);
  bmm::StoreLe32(bytes.data() + at, v);
}

void PutLe16(Bytes& bytes, std::uint32_t v) {
  bytes.push_back(static_cast<std::uint8_t>(v));
  bytes.push_back(static_cast<std::uint8_t>(v >> 8));
}

// A page with structure for every code: white margins, repeated rows, a halftone band and a
// few noisy words.
Bytes Page(std::size_t bytes) {
  Bytes page(bytes, 0);
  std::uint32_t seed = 12345;
  for (std::size_t i = 0; i < bytes; ++i) {
    const std::size_t band = (i / 64) % 8;
    if (band == 2 || band == 3) page[i] = (i / 64) % 2 ? 0xAA : 0x55;
    if (band == 5) page[i] = static_cast<std::uint8_t>(0xF0 >> (i % 4));
    if (band == 6) {
      seed = seed * 1103515245u + 12345u;
      page[i] = static_cast<std::uint8_t>(seed >> 16);
    }
  }
  return page;
}

struct Written {
  Bytes stream;
  BitmapInfo info;
};

Written Write(BitmapType type, std::int32_t width, std::int32_t height) {
  const auto format = IBitmapFormat::GetFormat(type);
  BitmapInfo info;
  info.setType(type);
  info.setPixelWidth(width);
  info.setPixelHeight(height);
  info.setBitmapId(7);
  format->prepareInfo(info);
  Bytes data = Page(static_cast<std::size_t>(std::max(format->getBufferSize(info), 0)));
  auto stream = std::make_shared<MemoryBitmapStream>();
  format->writeData(stream, info, data.data());
  return {stream->bytes(), info};
}

void FormatSeeds() {
  struct Shape {
    BitmapType type;
    std::int32_t width, height;
  };
  const Shape shapes[] = {
      {BitmapType::Bw, 64, 16},       {BitmapType::Bw, 0, 0},       {BitmapType::Bw, 8, 8},
      {BitmapType::BwMll, 32, 32},    {BitmapType::BwMll, 64, 64},  {BitmapType::BwMll, 0, 0},
      {BitmapType::BwRl32, 1024, 32}, {BitmapType::BwRl32, 64, 64}, {BitmapType::BwRl64, 128, 64},
      {BitmapType::Gray, 16, 8},      {BitmapType::Rgb, 8, 8},      {BitmapType::Ycc, 24, 16},
      {BitmapType::Gray, 0, 0},       {BitmapType::Cmyk, 4, 2},
  };
  for (const Shape& s : shapes) {
    if (!IBitmapFormat::GetFormat(s.type)) continue;
    Written w = Write(s.type, s.width, s.height);
    if (s.type == BitmapType::Cmyk) {
      // Two thumbnails: the first in the reserved area, the second behind the pixel data.
      const auto format = IBitmapFormat::GetFormat(s.type);
      auto stream = std::make_shared<MemoryBitmapStream>(w.stream);
      IBitmapFormat::ThumbnailFileList list;
      for (int i = 0; i < 2; ++i) {
        ThumbnailInfo thumbnail;
        thumbnail.setWidth(2);
        thumbnail.setHeight(2);
        thumbnail.setSize(16);
        format->addThumbnail(stream, thumbnail, w.info, list);
        const Bytes pixels(16, static_cast<std::uint8_t>(0x11 * (i + 1)));
        stream->seek(list.back().getOffset());
        stream->write(pixels.data(), 16);
      }
      w.stream = stream->bytes();
      Bytes script{1, 0};  // one addThumbnail of a 1 x 1 thumbnail of 4 bytes
      PutLe32(script, 1);
      PutLe32(script, 1);
      PutLe32(script, 4);
      Append(script, w.stream.data(), w.stream.data() + w.stream.size());
      Save("cmyk_thumbnails", "cmyk_two_thumbnails", script);
    }
    const int t = static_cast<int>(s.type);
    const std::string name =
        "type" + std::to_string(t) + "_" + std::to_string(s.width) + "x" + std::to_string(s.height);
    Bytes seed{static_cast<std::uint8_t>(t | 16)};
    Append(seed, w.stream.data(), w.stream.data() + w.stream.size());
    Save("format", name, seed);
    // The same stream with the record that wrote it, given by the input.
    Bytes record{static_cast<std::uint8_t>(t | 8 | 16)};
    PutLe32(record, static_cast<std::uint32_t>(w.info.getPixelWidth()));
    PutLe32(record, static_cast<std::uint32_t>(w.info.getPixelHeight()));
    PutLe32(record, static_cast<std::uint32_t>(w.info.getSize()));
    PutLe32(record, static_cast<std::uint32_t>(w.info.getSizeCompressed()));
    PutLe32(record, static_cast<std::uint32_t>(w.info.getBitmapId()));
    Append(record, w.stream.data(), w.stream.data() + w.stream.size());
    Save("format", name + "_record", record);
  }
}

void CodecSeeds() {
  struct Shape {
    std::int32_t width, height;
  };
  const Shape shapes[] = {{32, 4}, {32, 12}, {64, 32}, {1024, 32}, {512, 2}, {96, 300}, {0, 0}};
  for (const Shape& s : shapes) {
    const std::string name = std::to_string(s.width) + "x" + std::to_string(s.height);
    const std::size_t perRow = static_cast<std::size_t>(s.width / 32);
    Bytes page = Page(perRow * 4 * static_cast<std::size_t>(s.height + 1));
    {
      Bytes code(static_cast<std::size_t>(bmm::MllCompressBound(s.width, s.height)));
      const std::int32_t n = bmm::MllCompress(page.data(), s.width, s.height, code.data());
      Bytes seed;
      PutLe16(seed, static_cast<std::uint32_t>(s.width));
      PutLe16(seed, static_cast<std::uint32_t>(s.height));
      Append(seed, code.data(), code.data() + n);
      Save("mll_decompress", name, seed);
      Bytes trip{static_cast<std::uint8_t>(s.width / 32)};
      PutLe16(trip, static_cast<std::uint32_t>(s.height));
      Append(trip, page.data(), page.data() + std::min<std::size_t>(page.size(), 256));
      Save("mll_roundtrip", name, trip);
    }
    {
      std::vector<std::uint8_t> chunk(65536 * 4);
      Bytes code;
      std::int32_t position = 0, chunkWords = 0, totalWords = 0;
      int more = 1;
      while (more == 1) {
        more = bmm::RlCompress(page.data(), s.width / 32, s.height, position, chunk.data(), 65536,
                               chunkWords, totalWords);
        Append(code, chunk.data(), chunk.data() + 4 * chunkWords);
      }
      Bytes seed;
      PutLe16(seed, static_cast<std::uint32_t>(s.width));
      PutLe16(seed, static_cast<std::uint32_t>(s.height));
      Append(seed, code.data(), code.data() + code.size());
      Save("rl_decompress", name, seed);
      Bytes trip{static_cast<std::uint8_t>(s.width / 32 == 0 ? 0 : s.width / 32 - 1)};
      PutLe16(trip, static_cast<std::uint32_t>(s.height));
      PutLe16(trip, 0);  // capacity 200
      Append(trip, page.data(), page.data() + std::min<std::size_t>(page.size(), 256));
      Save("rl_roundtrip", name, trip);
    }
  }
}

}  // namespace

// Band target: read mode over streams of every type with a few band patterns, and round trips
// of pages whose heights cross the MLL code's 256-line bands.
void BandSeeds() {
  struct Shape {
    BitmapType type;
    std::int32_t width, height;
  };
  const Shape shapes[] = {
      {BitmapType::Bw, 64, 16},      {BitmapType::BwMll, 64, 320}, {BitmapType::BwRl32, 64, 64},
      {BitmapType::BwRl64, 128, 64}, {BitmapType::Gray, 16, 8},    {BitmapType::Rgb, 8, 8},
      {BitmapType::Ycc, 24, 24},     {BitmapType::Cmyk, 4, 2},
  };
  const std::vector<std::vector<std::uint16_t>> patterns = {{1}, {7, 0, 3}, {257, 256}};
  for (const Shape& s : shapes) {
    const int t = static_cast<int>(s.type);
    const Written w = Write(s.type, s.width, s.height);
    for (std::size_t p = 0; p < patterns.size(); ++p) {
      Bytes seed{static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(patterns[p].size() - 1)};
      for (std::uint16_t n : patterns[p]) PutLe16(seed, n);
      Bytes trip = seed;
      trip[0] |= 8;
      Append(seed, w.stream.data(), w.stream.data() + w.stream.size());
      const std::string name = "type" + std::to_string(t) + "_bands" + std::to_string(p);
      Save("band", "read_" + name, seed);
      trip.push_back(static_cast<std::uint8_t>(s.width / 8));
      trip.push_back(static_cast<std::uint8_t>(s.height / 8 + 4));
      const Bytes page = Page(64);
      Append(trip, page.data(), page.data() + page.size());
      Save("band", "trip_" + name, trip);
    }
  }
}

// Index target: streams of every type whose heights cross the 256-line bands, intact, cut in
// half and with bytes of their data changed, each with two orders of the bands.
void IndexSeeds() {
  struct Shape {
    BitmapType type;
    std::int32_t width, height;
  };
  const Shape shapes[] = {
      {BitmapType::Bw, 64, 520},      {BitmapType::BwMll, 64, 600}, {BitmapType::BwRl32, 64, 520},
      {BitmapType::BwRl64, 128, 300}, {BitmapType::Gray, 16, 264},  {BitmapType::Rgb, 8, 260},
      {BitmapType::Ycc, 24, 264},     {BitmapType::Cmyk, 4, 260},
  };
  for (const Shape& s : shapes) {
    const int t = static_cast<int>(s.type);
    const Written w = Write(s.type, s.width, s.height);
    const std::size_t header =
        static_cast<std::size_t>(IBitmapFormat::GetFormat(s.type)->getHeaderSize());
    // (A CMYK page Write leaves without data has no data to damage.)
    const int damages = w.stream.size() > header ? 3 : 1;
    for (int damage = 0; damage < damages; ++damage) {
      Bytes stream = w.stream;
      if (damage == 1) stream.resize(header + (stream.size() - header) / 2);
      if (damage == 2)
        for (std::size_t i = header + (stream.size() - header) / 3; i < stream.size(); i += 97)
          stream[i] ^= 0x5A;
      for (std::uint8_t order : {0, 1}) {
        Bytes seed{static_cast<std::uint8_t>(t), order};
        Append(seed, stream.data(), stream.data() + stream.size());
        Save("index",
             "type" + std::to_string(t) + "_damage" + std::to_string(damage) + "_order" +
                 std::to_string(order),
             seed);
      }
    }
  }
}

// Index load target: the saved index of streams of every type, intact and cut, beside its
// stream, once as saved and once for the harness to seal again.
void IndexLoadSeeds() {
  struct Shape {
    BitmapType type;
    std::int32_t width, height;
  };
  const Shape shapes[] = {
      {BitmapType::Bw, 64, 520},      {BitmapType::BwMll, 64, 608}, {BitmapType::BwRl32, 64, 544},
      {BitmapType::BwRl64, 128, 320}, {BitmapType::Gray, 16, 264},  {BitmapType::Rgb, 8, 260},
      {BitmapType::Ycc, 24, 264},     {BitmapType::Cmyk, 4, 260},
  };
  for (const Shape& s : shapes) {
    const int t = static_cast<int>(s.type);
    const Written w = Write(s.type, s.width, s.height);
    const std::size_t header =
        static_cast<std::size_t>(IBitmapFormat::GetFormat(s.type)->getHeaderSize());
    for (int cut = 0; cut < 2; ++cut) {
      Bytes stream = w.stream;
      if (cut == 1 && stream.size() <= header) continue;  // (no data to cut)
      if (cut == 1) stream.resize(header + (stream.size() - header) / 2);
      const auto index =
          bmm::BandIndex::Build(std::make_shared<MemoryBitmapStream>(stream), w.info);
      if (!index) continue;
      const Bytes saved = index->save();
      for (std::uint8_t seal : {0, 8}) {
        Bytes seed{static_cast<std::uint8_t>(t | seal)};
        PutLe32(seed, static_cast<std::uint32_t>(saved.size()));
        Append(seed, saved.data(), saved.data() + saved.size());
        Append(seed, stream.data(), stream.data() + stream.size());
        Save("index_load",
             "type" + std::to_string(t) + "_cut" + std::to_string(cut) + "_seal" +
                 std::to_string(seal / 8),
             seed);
      }
    }
  }
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <fuzz directory>\n", argv[0]);
    return 2;
  }
  g_root = argv[1];
  bmm_fuzz::QuietDiagnostics();
  FormatSeeds();
  CodecSeeds();
  BandSeeds();
  IndexSeeds();
  IndexLoadSeeds();
  return 0;
}
