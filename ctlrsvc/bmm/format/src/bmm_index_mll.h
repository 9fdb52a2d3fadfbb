// The MLL band index's pieces that its writer side shares: a band's start as the decoder stands
// there, the saved index's bytes, and the recorder with which a band writer makes them as it
// codes the page.
#ifndef BMM_SRC_BMM_INDEX_MLL_H_
#define BMM_SRC_BMM_INDEX_MLL_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bmm/bitmap_read.h"
#include "bmm_mll_codec.h"
#include "bmmi/bitmap_info.h"

namespace kiv::ctlrsvc::bmm {

// Where decoding band k starts.
struct MllBandStart {
  MllDecompressCarry carry;
  std::int64_t offset;  // code stream bytes before the band
  bool takesPrevious;   // the band's first code takes P (else carry.previous may be 0)
};

// What the saved MLL index holds besides its band starts.
struct MllSavedPage {
  std::int64_t codeBytes = 0;  // of the code, as far as the stream holds it
  std::uint32_t codeCrc = 0;   // CRC-32 of those bytes
  ReadVerdict damage;          // what the walk stopped on; passed when it did not
  std::int64_t codeEnd = 0;    // code bytes the bands took, when none is damaged
  bool endClean = true;        // the code ends where the page ends
  bool damaged = false;
  MllStatus status = MllStatus::kOk;
};

// The saved index (BandIndex::save) of an MLL page.
std::vector<std::uint8_t> SaveMllIndex(const kiv::iface::bmmi::BitmapInfo& info,
                                       const MllSavedPage& page,
                                       const std::vector<MllBandStart>& starts);

// Records, as a band writer codes an MLL page band by band, where the decoder will stand at each
// band's start, and the CRC of the code; the saved index of the page once it is finished.
class MllIndexRecorder {
 public:
  explicit MllIndexRecorder(const kiv::iface::bmmi::BitmapInfo& info) : info_(info) {}

  // Before the next band is coded: the compressor's carry, its complete bytes taken, and the
  // code bytes sent before its pending control word.
  void bandStarts(const MllCompressCarry& carry, std::int64_t sent);
  // Code bytes on their way to the stream at code offset `at`: folded into the CRC, and the
  // control words that band starts hold taken from them.
  void sent(const std::uint8_t* bytes, std::size_t count, std::int64_t at);
  // The page finished with `codeBytes` bytes of code, every one sent.
  void finished(std::int64_t codeBytes);
  // The saved index; empty before finished().
  std::vector<std::uint8_t> saved() const;

 private:
  kiv::iface::bmmi::BitmapInfo info_;
  std::vector<MllBandStart> starts_;
  std::vector<std::int64_t>
      controls_;  // per band start, its held control word's code offset (-1: none)
  std::vector<std::int32_t> taken_;  // and the codes taken from it before the band
  std::size_t resolved_ = 0;         // band starts before it have their control words
  std::uint32_t crc_ = 0xFFFFFFFF;
  bool finished_ = false;
  std::int64_t codeBytes_ = 0;
};

}  // namespace kiv::ctlrsvc::bmm

#endif  // BMM_SRC_BMM_INDEX_MLL_H_
