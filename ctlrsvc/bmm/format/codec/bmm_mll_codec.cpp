/*
 * Compresses and decompresses bitmaps band by band, with the work on each band done by a kernel
 * table picked for one processor path. The two band classes keep the stream state between bands in
 * a carry that the kernels update, so bands must be handed over in stream order. The whole-bitmap
 * functions loop over these classes, giving the last band whatever lines remain. On the
 * compressing side finish() must come last, because the open control word is kept outside the
 * output buffer until then.
 */
#include "bmm_mll_codec.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "bmm/bmm_bytes.h"
#include "bmm_codec_paths.h"
#include "bmm_mll_paths.h"

namespace kiv::ctlrsvc::bmm {

namespace {

constexpr std::int32_t kBandLines = kMllBandLines;
constexpr std::size_t kTileSlack = kMllTileSlack;

// The paths' tables, for KernelsOf.
struct MllTables {
  static const MllKernels& Portable() { return portable::kKernels; }
  static const MllKernels& Sse2() { return sse2::kKernels; }
  static const MllKernels& Avx2() { return avx2::kKernels; }
};

// Whole 32-bit words in a line. A remainder is dropped, so a width of 70 gives 2 words; a caller
// that must refuse such a width tests MllWidthAccepted first. Zero and negative widths give 0,
// which the callers treat as an empty bitmap.
constexpr std::size_t WordsOf(std::int32_t width) {
  return width > 0 ? static_cast<std::size_t>(width / 32) : 0;
}

}  // namespace

// An empty bitmap still takes 4 bytes, one control word.
std::int64_t MllCompressBound(std::int32_t width, std::int32_t height) {
  const auto words = static_cast<std::int64_t>(WordsOf(width));
  if (words == 0 || height <= 0) return 4;
  const std::int64_t fullBands = height / kBandLines;
  const std::int64_t rest = height % kBandLines;
  // Worst case for one word column: 4 bytes of literal a line, plus one code byte for every two
  // lines. Each segment rounds its codes up on its own, so a rest of 5 lines costs 20 + 3 = 23
  // bytes.
  const std::int64_t perColumn =
      fullBands * (4 * kBandLines + kBandLines / 2) + (rest != 0 ? 4 * rest + (rest + 1) / 2 : 0);
  // Rounded up to whole words: two columns of 23 bytes make 46, which becomes 48.
  return (words * perColumn + 3) / 4 * 4;
}

MllBandCompressor::MllBandCompressor(std::int32_t width, void* out)
    : MllBandCompressor(CodecChosenPath(), width, out) {}

// KernelsOf looks at what the build compiled, not at what the processor runs, so a path given by
// name must first pass CodecPathAvailable. The output buffer stays the caller's.
MllBandCompressor::MllBandCompressor(CodecPath path, std::int32_t width, void* out)
    : kernels_(&KernelsOf<MllTables>(path)),
      out_(static_cast<std::uint8_t*>(out)),
      words_(WordsOf(width)),
      carry_{0, {0, 4, 0, 0, 0xFFFFFFFF}, {}} {}

// Covers one band on top of what is pending, so a buffer of this size is enough only if
// takeComplete runs between bands. Lines above a full band count as one full band.
std::int64_t MllBandCompressor::BufferBound(std::int32_t width, std::int32_t lines) {
  // Before the band: the pending control word with up to four codes 7 and their eight
  // literals (36 bytes); then the band's worst case, and the control word its codes begin.
  return 36 + MllCompressBound(width, std::clamp(lines, 0, kBandLines)) + 4;
}

void MllBandCompressor::compressBand(const void* band, std::int32_t lines) {
  kernels_->compressBand(carry_, out_, words_, static_cast<const std::uint8_t*>(band), lines);
}

void MllBandCompressor::compressWhiteBand(std::int32_t lines) {
  kernels_->compressWhiteBand(carry_, out_, words_, lines);
}

// Moves the unfinished tail, from the open control word on, to the front of the buffer. Everything
// before it is final and must have been copied out by the caller, since it may be overwritten
// here. The ranges can overlap, hence memmove.
void MllBandCompressor::takeComplete() {
  MllPendingCodes& pending = carry_.pending;
  const std::size_t pendingBytes = pending.end - pending.control;
  std::memmove(out_, out_ + pending.control, pendingBytes);
  pending.control = 0;
  pending.end = pendingBytes;
}

// Fills in the slot kept for the open control word. The length returned counts from the buffer's
// start, so after takeComplete it leaves out the bytes already taken.
std::size_t MllBandCompressor::finish() {
  StoreLe32(out_ + carry_.pending.control, carry_.pending.codes);
  return carry_.pending.end;
}

bool MllWidthAccepted(std::int32_t width) {
  if (width % 32 == 0) return true;
  std::fputs("scanline length must be multiple of word size\n", stderr);
  return false;
}

// Returns the compressed length in bytes, or -1 for a refused width, in which case nothing is
// written.
std::int32_t MllCompressWith(CodecPath path, const void* bitmap, std::int32_t width,
                             std::int32_t height, void* compressed) {
  if (!MllWidthAccepted(width)) return -1;
  const auto* base = static_cast<const std::uint8_t*>(bitmap);
  const std::size_t stride = 4 * WordsOf(width);
  MllBandCompressor coder(path, width, compressed);
  for (std::int32_t first = 0; first < height; first += kBandLines)
    coder.compressBand(base + static_cast<std::size_t>(first) * stride,
                       height - first < kBandLines ? height - first : kBandLines);
  return static_cast<std::int32_t>(coder.finish());
}

std::int32_t MllCompress(const void* bitmap, std::int32_t width, std::int32_t height,
                         void* compressed) {
  return MllCompressWith(CodecChosenPath(), bitmap, width, height, compressed);
}

// With no input used, the only clean stream is a single zero control word; the length is tested
// first so that the load stays within the input.
bool MllCodeEndsClean(const MllDecompressCarry& carry, const void* code, std::size_t used,
                      std::size_t bytes) {
  // The codes are taken from the control word's top byte down, and the word shifts up as they
  // are, so what is left of it is 0 exactly when its unused positions are.
  if (used == 0) return bytes == 4 && LoadLe32(static_cast<const std::uint8_t*>(code)) == 0;
  return carry.held == 0 && used == bytes;
}

const char* MllStatusText(MllStatus status) {
  switch (status) {
    case MllStatus::kOk:
      return "ok";
    case MllStatus::kTruncated:
      return "truncated";
    case MllStatus::kRunPastSegment:
      return "run past column segment";
    case MllStatus::kCopyAboveBand:
      return "copy above band";
  }
  return "unknown";
}

MllBandDecompressor::MllBandDecompressor(std::int32_t width)
    : MllBandDecompressor(CodecChosenPath(), width) {}

MllBandDecompressor::MllBandDecompressor(CodecPath path, std::int32_t width)
    : kernels_(&KernelsOf<MllTables>(path)), words_(WordsOf(width)) {}

// Resumes in mid-stream from a saved carry. The input given next must start where the band that
// left this carry stopped, as counted by its used bytes.
MllBandDecompressor::MllBandDecompressor(std::int32_t width, const MllDecompressCarry& from)
    : MllBandDecompressor(CodecChosenPath(), width) {
  carry_ = from;
}

// Worst case of one literal and one code for each output word, four codes to a control word, plus
// one more control word: 10 words would need 40 + 12 + 4 = 56 bytes.
std::int64_t MllBandDecompressor::InputBound(std::int32_t width) {
  const std::int64_t words = static_cast<std::int64_t>(WordsOf(width)) * kBandLines;
  return 4 * words + 4 * ((words + 3) / 4) + 4;
}

// Counted in 32-bit words, not bytes, and sized for a full band however few lines it will hold.
std::size_t MllBandDecompressor::HeldWords(std::int32_t width) {
  return WordsOf(width) * kBandLines + kTileSlack;
}

// Leaves the carry alone, so lines can be taken from a held band in several calls without
// disturbing the stream position.
void MllBandDecompressor::takeHeldLines(const std::uint32_t* held, std::int32_t firstLine,
                                        std::int32_t lines, void* out, std::size_t stride) const {
  kernels_->takeHeldLines(held, words_, firstLine, lines, static_cast<std::uint8_t*>(out), stride);
}

MllStatus MllBandDecompressor::decompressBand(void* band, std::int32_t lines, const void* in,
                                              std::size_t bytes, std::size_t& used) {
  return kernels_->decodeBand(carry_, words_, static_cast<std::uint8_t*>(band), lines,
                              static_cast<const std::uint8_t*>(in), bytes, used);
}

// Needs no output buffer, yet works on the same carry as the two decoding calls.
MllStatus MllBandDecompressor::scanBand(std::int32_t lines, const void* in, std::size_t bytes,
                                        std::size_t& used) {
  return kernels_->scanBand(carry_, words_, lines, static_cast<const std::uint8_t*>(in), bytes,
                            used);
}

MllStatus MllBandDecompressor::decompressBandHeld(std::uint32_t* held, std::int32_t lines,
                                                  const void* in, std::size_t bytes,
                                                  std::size_t& used) {
  return kernels_->decodeBandHeld(carry_, words_, held, lines, static_cast<const std::uint8_t*>(in),
                                  bytes, used);
}

MllStatus MllDecompressWith(CodecPath path, void* bitmap, std::int32_t width, std::int32_t height,
                            const void* compressed, std::int32_t compressedBytes) {
  const std::size_t words = WordsOf(width);
  if (words == 0 || height <= 0) return MllStatus::kOk;
  auto* base = static_cast<std::uint8_t*>(bitmap);
  const auto* in = static_cast<const std::uint8_t*>(compressed);
  // A negative length counts as no input; cast directly, it would become a huge size.
  const std::size_t bytes = compressedBytes > 0 ? static_cast<std::size_t>(compressedBytes) : 0;
  const std::size_t stride = 4 * words;
  MllBandDecompressor decoder(path, width);
  std::size_t read = 0;
  for (std::int32_t first = 0; first < height; first += kBandLines) {
    const std::int32_t lines = height - first < kBandLines ? height - first : kBandLines;
    std::uint8_t* band = base + static_cast<std::size_t>(first) * stride;
    std::size_t used = 0;
    const MllStatus status = decoder.decompressBand(band, lines, in + read, bytes - read, used);
    read += used;
    if (status != MllStatus::kOk) {
      // The bands after the damaged one are cleared.
      const std::int32_t next = first + lines;
      // The damaged band itself stays as the kernel left it.
      if (next < height)
        std::memset(base + static_cast<std::size_t>(next) * stride, 0,
                    static_cast<std::size_t>(height - next) * stride);
      return status;
    }
  }
  return MllStatus::kOk;
}

MllStatus MllDecompress(void* bitmap, std::int32_t width, std::int32_t height,
                        const void* compressed, std::int32_t compressedBytes) {
  return MllDecompressWith(CodecChosenPath(), bitmap, width, height, compressed, compressedBytes);
}

}  // namespace kiv::ctlrsvc::bmm
