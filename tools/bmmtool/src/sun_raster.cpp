// Sun raster pictures: depth 1 (bilevel, or two colours of a map), 8 (gray, or a colour map) and
// 24 or 32 (BGR, or RGB in the RGB form), in the old, standard, byte-encoded (run-length) and
// RGB forms; and the standard form written for bilevel, gray and RGB pages.
#include <algorithm>
#include <cstring>
#include <vector>

#include "picture_formats.h"
#include "tool_error.h"

namespace bmmtool::pictures {

namespace {

constexpr std::uint32_t kNoMap = 0, kRgbMap = 1;
constexpr std::uint8_t kEscape = 0x80;

// Every row is padded to 16 bits.
std::int64_t SunRowBytes(std::int64_t width, std::int64_t depth) {
  return (width * depth + 15) / 16 * 2;
}

class SunReader : public ImageReader {
 public:
  explicit SunReader(InputFile& input) : input_(input) {
    std::uint8_t h[32];
    input_.readExactly(h, sizeof h, "Sun raster header");
    const std::int64_t width = static_cast<std::int32_t>(LoadBe32(h + 4));
    const std::int64_t height = static_cast<std::int32_t>(LoadBe32(h + 8));
    const std::uint32_t depth = LoadBe32(h + 12), length = LoadBe32(h + 16);
    type_ = LoadBe32(h + 20);
    const std::uint32_t mapType = LoadBe32(h + 24), mapLength = LoadBe32(h + 28);
    CheckDimensions(input_.name(), width, height);
    if (depth != 1 && depth != 8 && depth != 24 && depth != 32)
      throw ToolError(input_.name() + ": Sun raster of depth " + std::to_string(depth) +
                      " is not read (depths 1, 8, 24 and 32 are)");
    if (type_ != kOld && type_ != kStandard && type_ != kByteEncoded && type_ != kRgbForm)
      throw ToolError(input_.name() + ": Sun raster type " + std::to_string(type_) +
                      " is not read (types 0, 1, 3 and the byte-encoded 2 are)");
    if (mapType != kNoMap && mapType != kRgbMap)
      throw ToolError(input_.name() + ": Sun raster colour map of type " + std::to_string(mapType) +
                      " is not read (an RGB map, type 1, is)");
    if (mapType == kNoMap && mapLength != 0)
      throw Damaged("a colour map length without a colour map");
    if (mapType == kRgbMap && (mapLength == 0 || mapLength % 3 != 0 || mapLength > 768))
      throw Damaged("a colour map of " + std::to_string(mapLength) + " bytes");
    depth_ = depth;
    width_ = width;
    ReadMap(mapLength);
    const bool mapped = mapLength != 0 && depth_ <= 8;
    if (mapped && depth_ == 1 && mapEntries_ < 2)
      throw Damaged("a colour map of one entry for depth 1");
    PixelKind kind = depth_ == 1   ? PixelKind::kBilevel
                     : depth_ == 8 ? PixelKind::kGray
                                   : PixelKind::kRgb;
    if (mapped) {
      lookup_ = true;
      const auto entry = [&](std::size_t i) {
        return map_[i] << 16 | map_[i + 256] << 8 | map_[i + 512];
      };
      if (depth_ == 1 && entry(0) == 0xFFFFFF && entry(1) == 0) {
        lookup_ = false;  // white and black: the bits as they are
      } else if (depth_ == 1 && entry(0) == 0 && entry(1) == 0xFFFFFF) {
        lookup_ = false;
        invert_ = true;
      } else {
        bool gray = true;
        for (std::size_t i = 0; i < mapEntries_; ++i)
          gray = gray && map_[i] == map_[i + 256] && map_[i] == map_[i + 512];
        kind = gray ? PixelKind::kGray : PixelKind::kRgb;
      }
    }
    // The library's own bilevel layout stores rows of width / 8 bytes with no padding and says
    // so in its length field; standard files pad every row to 16 bits.
    fileRowBytes_ = SunRowBytes(width, depth_);
    const std::int64_t unpadded = (width + 7) / 8;
    if (depth_ == 1 && type_ == kOld && !mapped && width % 8 == 0 &&
        length == static_cast<std::uint64_t>(unpadded * height))
      fileRowBytes_ = unpadded;
    // Byte-encoded rows: three bytes make at most 256.
    const std::int64_t raster = fileRowBytes_ * height;
    CheckLength(input_, type_ == kByteEncoded ? (raster * 3 + 255) / 256 : raster, width, height);
    header_ = {static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), kind};
    fileRow_.resize(static_cast<std::size_t>(fileRowBytes_));
    if (type_ == kByteEncoded) chunk_.resize(65536);
  }

  void readRow(std::uint8_t* row) override {
    if (fileRow_.empty()) return;  // a picture without columns has rows of no bytes
    if (type_ == kByteEncoded)
      Decode();
    else
      input_.readExactly(fileRow_.data(), fileRow_.size(), "Sun raster rows");
    const std::uint8_t* in = fileRow_.data();
    if (lookup_) {
      for (std::int64_t x = 0; x < width_; ++x) {
        const std::size_t index = depth_ == 1 ? in[x / 8] >> (7 - x % 8) & 1 : in[x];
        if (index >= mapEntries_)
          throw Damaged("pixel value " + std::to_string(index) + " beyond the colour map of " +
                        std::to_string(mapEntries_) + " entries");
        if (header_.kind == PixelKind::kGray) {
          *row++ = map_[index];
        } else {
          *row++ = map_[index];
          *row++ = map_[index + 256];
          *row++ = map_[index + 512];
        }
      }
      return;
    }
    switch (depth_) {
      case 1: {
        const std::size_t bytes = static_cast<std::size_t>((width_ + 7) / 8);
        for (std::size_t i = 0; i < bytes; ++i)
          row[i] = invert_ ? static_cast<std::uint8_t>(~in[i]) : in[i];
        if (width_ % 8 != 0) row[bytes - 1] &= static_cast<std::uint8_t>(0xFF00 >> (width_ % 8));
        return;
      }
      case 8:
        std::memcpy(row, in, static_cast<std::size_t>(width_));
        return;
      default: {  // 24: B G R (R G B in the RGB form); 32: a pad byte first
        const int step = depth_ == 32 ? 4 : 3, first = depth_ == 32 ? 1 : 0;
        const bool rgb = type_ == kRgbForm;
        for (std::int64_t x = 0; x < width_; ++x, in += step, row += 3) {
          row[0] = in[first + (rgb ? 0 : 2)];
          row[1] = in[first + 1];
          row[2] = in[first + (rgb ? 2 : 0)];
        }
        return;
      }
    }
  }

 private:
  ToolError Damaged(const std::string& what) const {
    return ToolError(input_.name() + ": damaged Sun raster: " + what);
  }

  // The map's red, green and blue thirds at 0, 256 and 512.
  void ReadMap(std::uint32_t length) {
    if (length == 0) return;
    std::uint8_t bytes[768];
    input_.readExactly(bytes, length, "Sun raster colour map");
    mapEntries_ = length / 3;
    for (int c = 0; c < 3; ++c) std::memcpy(&map_[256 * c], bytes + mapEntries_ * c, mapEntries_);
  }

  int Byte() {
    if (chunkAt_ == chunkEnd_) {
      chunkEnd_ = input_.read(chunk_.data(), chunk_.size());
      chunkAt_ = 0;
      if (chunkEnd_ == 0) throw ToolError(input_.name() + ": file ends early (Sun raster rows)");
    }
    return chunk_[chunkAt_++];
  }

  // One row of the byte-encoded form: 0x80 0 is one 0x80 byte, 0x80 N V is N + 1 bytes V, any
  // other byte stands for itself; a run may go on into the next row.
  void Decode() {
    for (std::uint8_t& out : fileRow_) {
      if (runLeft_ > 0) {
        --runLeft_;
        out = runByte_;
        continue;
      }
      const int c = Byte();
      if (c != kEscape) {
        out = static_cast<std::uint8_t>(c);
        continue;
      }
      const int count = Byte();
      if (count == 0) {
        out = kEscape;
        continue;
      }
      runByte_ = static_cast<std::uint8_t>(Byte());
      runLeft_ = count;
      out = runByte_;
    }
  }

  InputFile& input_;
  std::uint32_t type_ = kStandard, depth_ = 1;
  std::int64_t width_ = 0;
  std::int64_t fileRowBytes_ = 0;
  std::vector<std::uint8_t> fileRow_;
  std::uint8_t map_[768] = {};
  std::size_t mapEntries_ = 0;
  bool lookup_ = false, invert_ = false;
  std::vector<std::uint8_t> chunk_;
  std::size_t chunkAt_ = 0, chunkEnd_ = 0;
  int runLeft_ = 0;
  std::uint8_t runByte_ = 0;
};

// The standard form: depth 1 for bilevel pages (1 = black), depth 8 with a gray ramp for a
// colour map for gray pages (what netpbm writes for gray), depth 24 in B G R order for RGB.
class SunWriter : public ImageWriter {
 public:
  SunWriter(const ImageHeader& h, std::FILE* file, std::string name)
      : header_(h), file_(file), name_(std::move(name)) {
    depth_ = h.kind == PixelKind::kBilevel ? 1 : h.kind == PixelKind::kGray ? 8 : 24;
    const std::int64_t length = SunRowBytes(h.width, depth_) * h.height;
    if (length > 0x7FFFFFFF) throw ToolError(name_ + ": page too large for a Sun raster file");
    const bool ramp = depth_ == 8;
    std::uint8_t bytes[32 + 768] = {};
    StoreBe32(bytes, kSunMagic);
    StoreBe32(bytes + 4, static_cast<std::uint32_t>(h.width));
    StoreBe32(bytes + 8, static_cast<std::uint32_t>(h.height));
    StoreBe32(bytes + 12, static_cast<std::uint32_t>(depth_));
    StoreBe32(bytes + 16, static_cast<std::uint32_t>(length));
    StoreBe32(bytes + 20, kStandard);
    StoreBe32(bytes + 24, ramp ? kRgbMap : kNoMap);
    StoreBe32(bytes + 28, ramp ? 768 : 0);
    if (ramp)
      for (int i = 0; i < 768; ++i) bytes[32 + i] = static_cast<std::uint8_t>(i % 256);
    WriteAll(file_, name_, bytes, ramp ? sizeof bytes : 32);
  }
  void writeRow(const std::uint8_t* row) override {
    fileRow_.resize(static_cast<std::size_t>(SunRowBytes(header_.width, depth_)), 0);
    if (depth_ == 24) {
      for (std::int64_t x = 0; x < header_.width; ++x) {
        fileRow_[3 * x] = row[3 * x + 2];
        fileRow_[3 * x + 1] = row[3 * x + 1];
        fileRow_[3 * x + 2] = row[3 * x];
      }
    } else {
      std::memcpy(fileRow_.data(), row,
                  static_cast<std::size_t>(RowBytes(header_.kind, header_.width)));
    }
    WriteAll(file_, name_, fileRow_.data(), fileRow_.size());
  }
  void finish() override {}

 private:
  ImageHeader header_;
  std::FILE* file_;
  std::string name_;
  std::int64_t depth_ = 1;
  std::vector<std::uint8_t> fileRow_;
};

}  // namespace

std::unique_ptr<ImageReader> OpenSunRaster(InputFile& input, const PictureOptions&) {
  return std::make_unique<SunReader>(input);
}

std::unique_ptr<ImageWriter> CreateSunRasterWriter(const ImageHeader& header, std::FILE* file,
                                                   const std::string& name) {
  return std::make_unique<SunWriter>(header, file, name);
}

}  // namespace bmmtool::pictures

namespace bmmtool {

std::string ForeignSunRaster(const std::uint8_t* lead, std::size_t size) {
  using pictures::LoadBe32;
  if (size < 32 || LoadBe32(lead) != pictures::kSunMagic) return "";
  const std::int64_t width = static_cast<std::int32_t>(LoadBe32(lead + 4));
  const std::int64_t height = static_cast<std::int32_t>(LoadBe32(lead + 8));
  const std::uint32_t depth = LoadBe32(lead + 12), length = LoadBe32(lead + 16);
  const std::uint32_t type = LoadBe32(lead + 20), mapType = LoadBe32(lead + 24);
  const bool mapped = mapType != 0 || LoadBe32(lead + 28) != 0;
  // The bw stream: the old form, depth 1, no map, rows of width / 8 bytes as the length says.
  if (type == pictures::kOld && depth == 1 && !mapped && width >= 0 && width % 8 == 0 &&
      height >= 0 && length == static_cast<std::uint64_t>(width / 8 * height))
    return "";
  const std::string form = type == pictures::kOld           ? "old"
                           : type == pictures::kStandard    ? "standard"
                           : type == pictures::kByteEncoded ? "byte-encoded"
                           : type == pictures::kRgbForm     ? "RGB"
                                                            : "type " + std::to_string(type);
  return "this is a Sun raster picture (" + form + " form, depth " + std::to_string(depth) +
         (mapped ? ", with a colour map" : "") + "), not a bw stream: bmmtool encode reads it";
}

}  // namespace bmmtool
