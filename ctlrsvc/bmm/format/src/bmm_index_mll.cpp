// The band index of the MLL type.
//
// A copy never reaches above its band's first line, so a band decodes from its own code words
// and what the decoder carried into it: the previous word, the literal dictionary and the slot
// filled last, the control word being read and its codes left. Building the index walks the
// page's codes once without decoding a word (the decoder's scan) and keeps that carry and the
// code offset of every band up to the first damaged one; a band read later decodes from there
// alone. Bands behind the damage are white, as readData leaves them.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "bmm/bmm_bytes.h"
#include "bmm/bmm_crc.h"
#include "bmm/bmm_report.h"
#include "bmm_band_internal.h"
#include "bmm_format_bw_mll.h"
#include "bmm_format_common.h"
#include "bmm_index_internal.h"
#include "bmm_mll_codec.h"

namespace kiv::ctlrsvc::bmm {

namespace {

using kiv::iface::bmmi::BitmapInfo;
using mll_stream::kHeaderSize;

// Where decoding band k starts.
struct BandStart {
  MllDecompressCarry carry;
  std::int64_t offset;  // code stream bytes before the band
};
static_assert(sizeof(BandStart) == 728);  // what docs/formats.md gives per band

class MllBandIndex final : public BandIndexBase {
 public:
  // `count`: the bytes of the code stream, as far as the stream holds them.
  MllBandIndex(std::shared_ptr<const SharedStream> stream, const BitmapInfo& info,
               std::int64_t count)
      : BandIndexBase(info, info.getPixelWidth() > 0 ? info.getPixelWidth() / 8 : 0),
        stream_(std::move(stream)),
        bitmapId_(info.getBitmapId()),
        width_(info.getPixelWidth()),
        decodedBytes_(static_cast<std::size_t>(width_ > 0 ? width_ / 32 : 0) * 4),
        count_(count),
        bound_(std::min(MllBandDecompressor::InputBound(width_), count)) {
    if (IsCrcEnabled()) checkStoredCrc();
    // A page narrower than one word decodes no words: every band is white.
    if (decodedBytes_ > 0) scan();
  }

  std::int32_t readBand(std::int32_t band, void* lines) const override {
    if (!hasBand(BMM_ORIGIN, band)) return 0;
    if (crcChecked_) CheckCrc(crc_, storedCrc_, bitmapId_);
    const std::int32_t n = getBandLines(band);
    auto* out = static_cast<std::uint8_t*>(lines);
    const auto lineBytes = static_cast<std::size_t>(lineBytes_);
    const auto bandBytes = static_cast<std::size_t>(n) * lineBytes;
    if (static_cast<std::size_t>(band) >= starts_.size()) {
      if (bandBytes > 0) std::memset(out, 0, bandBytes);
      if (damaged_) reportDamage(damage_);
      return n;
    }
    const auto at = static_cast<std::size_t>(band);
    const BandStart& start = starts_[at];
    // The code bytes the band took when the page was decoded, so no more than those are read
    // (under the stream's lock); the damaged band up to one band's worst case.
    const std::int64_t end = at + 1 < starts_.size() ? starts_[at + 1].offset
                             : damaged_ ? start.offset + std::min(bound_, count_ - start.offset)
                                        : codeEnd_;
    std::vector<std::uint8_t> in(static_cast<std::size_t>(end - start.offset));
    stream_->readAt(static_cast<std::int32_t>(kHeaderSize + start.offset), in.data(),
                    static_cast<std::int32_t>(in.size()));
    // The decoder writes whole words; a width that is not a multiple of 32 is decoded aside and
    // the bytes behind the words left white.
    std::vector<std::uint8_t> aside;
    std::uint8_t* to = out;
    if (decodedBytes_ != lineBytes) {
      aside.resize(static_cast<std::size_t>(n) * decodedBytes_);
      to = aside.data();
    }
    MllBandDecompressor decoder(width_, start.carry);
    std::size_t used = 0;
    const MllStatus status = decoder.decompressBand(to, n, in.data(), in.size(), used);
    if (to != out) {
      for (std::int32_t i = 0; i < n; ++i) {
        std::uint8_t* line = out + static_cast<std::size_t>(i) * lineBytes;
        std::memcpy(line, to + static_cast<std::size_t>(i) * decodedBytes_, decodedBytes_);
        std::memset(line + decodedBytes_, 0, lineBytes - decodedBytes_);
      }
    }
    if (status != MllStatus::kOk) reportDamage(status);
    return n;
  }

 private:
  void reportDamage(MllStatus status) const {
    BMM_FATAL("Damaged mll data [bitmap=%d, damage=%s]", bitmapId_, MllStatusText(status));
  }

  // The CRC of the whole code stream and the trailer's, compared once here and again for each
  // band read, as each band reader of the page compares them.
  void checkStoredCrc() {
    std::vector<std::uint8_t> piece(
        static_cast<std::size_t>(std::min<std::int64_t>(count_, 1 << 16)));
    std::uint32_t crc = kCrcStart;
    for (std::int64_t done = 0; done < count_;) {
      const auto n = static_cast<std::int32_t>(
          std::min<std::int64_t>(count_ - done, static_cast<std::int64_t>(piece.size())));
      stream_->readAt(static_cast<std::int32_t>(kHeaderSize + done), piece.data(), n);
      crc = UpdateCrc(crc, piece.data(), static_cast<std::size_t>(n));
      done += n;
    }
    const std::shared_ptr<IBitmapStream> view = stream_->view();
    view->seek(static_cast<std::int32_t>(kHeaderSize + count_));
    storedCrc_ = mll_stream::ReadTrailer(*view);
    crc_ = crc;
    crcChecked_ = true;
    CheckCrc(crc_, storedCrc_, bitmapId_);
  }

  // Walks the page's codes band by band without decoding a word, keeping where each band
  // starts, up to the first damaged band (kept too: reading it gives its words up to the
  // damage and the report).
  void scan() {
    MllBandDecompressor decoder(width_);
    // A window of twice one band's most, refilled when less than that is left in it, so that
    // each code byte is read once.
    std::vector<std::uint8_t> window(static_cast<std::size_t>(std::min(2 * bound_, count_)));
    std::size_t start = 0;  // window bytes from start to end are not yet scanned
    std::size_t end = 0;
    std::int64_t offset = 0;  // code bytes the bands took
    std::int64_t read = 0;    // code bytes read into the window
    const std::int32_t bands = getBandCount();
    starts_.reserve(static_cast<std::size_t>(bands));
    for (std::int32_t b = 0; b < bands; ++b) {
      starts_.push_back({decoder.carry(), offset});
      if (static_cast<std::int64_t>(end - start) < bound_ && read < count_) {
        std::memmove(window.data(), window.data() + start, end - start);
        end -= start;
        start = 0;
        const auto piece = static_cast<std::int32_t>(
            std::min<std::int64_t>(count_ - read, static_cast<std::int64_t>(window.size() - end)));
        stream_->readAt(static_cast<std::int32_t>(kHeaderSize + read), window.data() + end, piece);
        end += static_cast<std::size_t>(piece);
        read += piece;
      }
      std::size_t used = 0;
      const MllStatus status =
          decoder.scanBand(getBandLines(b), window.data() + start, end - start, used);
      start += used;
      offset += static_cast<std::int64_t>(used);
      if (status != MllStatus::kOk) {
        damaged_ = true;
        damage_ = status;
        return;
      }
    }
    codeEnd_ = offset;
  }

  std::shared_ptr<const SharedStream> stream_;
  const std::int32_t bitmapId_;
  const std::int32_t width_;
  const std::size_t decodedBytes_;  // bytes of the decoded words of a scanline
  const std::int64_t count_;        // bytes of the code stream
  const std::int64_t bound_;        // the most code bytes one band takes, within count_
  bool crcChecked_ = false;
  std::uint32_t crc_ = 0;
  std::uint32_t storedCrc_ = 0;
  std::vector<BandStart> starts_;  // the bands that decode, and the damaged one
  std::int64_t codeEnd_ = 0;       // code bytes the bands took, when none is damaged
  bool damaged_ = false;
  MllStatus damage_ = MllStatus::kOk;
};

}  // namespace

std::unique_ptr<BandIndex> MakeMllBandIndex(std::shared_ptr<const SharedStream> stream,
                                            const BitmapInfo& info) {
  const std::optional<std::int64_t> count = MllCodeBytesToRead(stream->size(), info);
  if (!count) return nullptr;
  return std::make_unique<MllBandIndex>(std::move(stream), info, *count);
}

}  // namespace kiv::ctlrsvc::bmm
