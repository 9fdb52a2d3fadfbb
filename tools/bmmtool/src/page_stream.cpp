#include "page_stream.h"

#include <bmm/bitmap_index.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "tool_error.h"

namespace bmmtool {

namespace {

// Relies on truncating division, so v must not be negative and `to` must be positive: 65 to a
// multiple of 32 gives 96 / 32 * 32 = 96, 64 gives 95 / 32 * 32 = 64, and 0 stays 0.
std::int64_t RoundUp(std::int64_t v, std::int64_t to) { return (v + to - 1) / to * to; }

using kiv::ctlrsvc::bmm::BandIndex;
using kiv::ctlrsvc::bmm::Finding;
using kiv::ctlrsvc::bmm::ReadVerdict;

// The largest header of the types: CMYK's, with the room of its first thumbnail.
std::int64_t LargestHeader() { return FormatFor(BitmapType::Cmyk)->getHeaderSize(); }

}  // namespace

void EncodePicture(ImageReader& reader, const TypeInfo& type, bool pad,
                   const EncodeOptions& options, std::shared_ptr<IBitmapStream> stream,
                   const std::string& name, const std::string& streamName, bool omitCheck) {
  const ImageHeader& h = reader.header();
  const std::int64_t width = pad ? RoundUp(h.width, type.align) : h.width;
  const std::int64_t height = pad ? RoundUp(h.height, type.align) : h.height;
  if (width % type.align != 0 || height % type.align != 0)
    throw ToolError(name + ": " + std::to_string(h.width) + " x " + std::to_string(h.height) +
                    " does not fit type " + type.name + ": width and height must be multiples of " +
                    std::to_string(type.align) + "; --pad pads the page with white to " +
                    std::to_string(RoundUp(h.width, type.align)) + " x " +
                    std::to_string(RoundUp(h.height, type.align)));
  // Both dimensions are at most 2^20 + 63 here: the product is far inside 63 bits.
  const auto raw = static_cast<std::int64_t>(RawBytes(type.type, width, height));
  // The header and, for MLL, one more scanline must fit beside the page in a stream's 32-bit
  // sizes.
  if (raw + LargestHeader() + width > 0x7FFFFFFF)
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
    ScanlineMaker maker(reader, type, static_cast<std::int32_t>(width),
                        static_cast<std::int32_t>(height), options, name);
    auto writer = BandWriterFor(stream, info, streamName, omitCheck);
    Reports reports;
    const std::int64_t lineBytes = maker.lineBytes();
    const std::int64_t perCall = LinesPerBand(lineBytes, height);
    std::vector<std::uint8_t> band(
        static_cast<std::size_t>(std::max<std::int64_t>(lineBytes * perCall, 1)));
    for (std::int64_t y = 0; y < height;) {
      const std::int64_t count = std::min(perCall, height - y);
      for (std::int64_t i = 0; i < count; ++i) maker.next(band.data() + lineBytes * i);
      writer->writeLines(band.data(), static_cast<std::int32_t>(count));
      reports.throwIfFatal(streamName, kExitTrouble);
      y += count;
    }
    writer->finish(info);
    reports.throwIfFatal(streamName, kExitTrouble);
  }
  const std::string reason =
      VerifyStream(*format, stream, info.getPixelWidth(), info.getPixelHeight());
  if (!reason.empty()) throw ToolError(streamName + ": written stream fails: " + reason);
}

namespace {

// The first finding of a read: later ones follow from it.
void Note(ReadVerdict& first, const ReadVerdict& verdict) {
  if (first.passed() && !verdict.passed()) first = verdict;
}

// Damage stops the picture at once, unless the caller asked for what decodes.
void StopOnDamage(const ReadVerdict& verdict, const BitmapInfo& info, const std::string& name,
                  const DecodeOptions& o) {
  if (!verdict.passed() && !o.keepDamaged)
    throw ToolError(name + ": " + VerdictText(verdict, info.getType()), kExitCheckFailed);
}

// Bands of a page decoded by `threads` threads ahead of the caller, handed over in order. A
// ring of 2 x threads band buffers: thread t decodes the bands it takes in turn into slot
// band % slots once the band that slot held before has been taken.
class BandPipeline {
 public:
  using Decode =
      std::function<std::int32_t(std::int32_t band, std::uint8_t* lines, ReadVerdict* verdict)>;
  BandPipeline(std::int32_t bands, std::size_t bandBytes, int threads, Decode decode)
      : bands_(bands), decode_(std::move(decode)), slots_(2 * static_cast<std::size_t>(threads)) {
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      slots_[i].bytes.resize(bandBytes);
      slots_[i].wanted = static_cast<std::int32_t>(i);
    }
    for (int t = 0; t < threads; ++t) workers_.emplace_back([this] { work(); });
  }
  ~BandPipeline() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    freed_.notify_all();
    for (std::thread& t : workers_) t.join();
  }
  BandPipeline(const BandPipeline&) = delete;
  BandPipeline& operator=(const BandPipeline&) = delete;

  // Band `band` (taken in order from 0): its lines, how many, and its verdict. The lines stay
  // valid until the next call.
  const std::uint8_t* take(std::int32_t band, std::int32_t* count, ReadVerdict* verdict) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (band > 0) {  // the slot of the band before is free for the band a ring later
      Slot& before = slots_[static_cast<std::size_t>(band - 1) % slots_.size()];
      before.wanted = band - 1 + static_cast<std::int32_t>(slots_.size());
      freed_.notify_all();
    }
    Slot& slot = slots_[static_cast<std::size_t>(band) % slots_.size()];
    filled_.wait(lock, [&] { return slot.ready == band; });
    *count = slot.count;
    *verdict = slot.verdict;
    return slot.bytes.data();
  }

 private:
  struct Slot {
    std::vector<std::uint8_t> bytes;
    std::int32_t wanted = -1;  // the band this slot may take next
    std::int32_t ready = -1;   // the band this slot holds, decoded
    std::int32_t count = 0;
    ReadVerdict verdict;
  };

  void work() {
    for (;;) {
      const std::int32_t band = next_.fetch_add(1);
      if (band >= bands_) return;
      Slot& slot = slots_[static_cast<std::size_t>(band) % slots_.size()];
      {
        std::unique_lock<std::mutex> lock(mutex_);
        freed_.wait(lock, [&] { return stop_ || slot.wanted == band; });
        if (stop_) return;
      }
      ReadVerdict verdict;
      std::int32_t count = 0;
      try {
        count = decode_(band, slot.bytes.data(), &verdict);
      } catch (const std::exception& e) {
        verdict.finding = Finding::kMemory;
        verdict.text = e.what();
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        slot.count = count;
        slot.verdict = verdict;
        slot.ready = band;
      }
      filled_.notify_one();  // only the caller waits for a band
    }
  }

  const std::int32_t bands_;
  const Decode decode_;
  std::vector<Slot> slots_;
  std::atomic<std::int32_t> next_{0};
  std::mutex mutex_;
  std::condition_variable freed_;   // a slot may take its next band (the workers wait)
  std::condition_variable filled_;  // a band is decoded (the caller waits)
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

// The page through its band index: in order or turned, on one thread or several.
ReadVerdict DecodeByIndex(std::shared_ptr<IBitmapStream> stream, const BitmapInfo& info,
                          const std::string& name, const DecodeOptions& options,
                          RowEmitter& emitter) {
  ReadVerdict verdict;
  std::unique_ptr<BandIndex> index;
  {
    Reports reports;  // the findings are in the verdicts
    index = BandIndex::Build(stream, info, kiv::ctlrsvc::bmm::ReadCheck::kVerify, &verdict);
  }
  if (!index) {
    if (verdict.passed()) verdict.text = "the library reads no such page";
    verdict.finding = verdict.passed() ? Finding::kRecord : verdict.finding;
    throw ToolError(name + ": " + VerdictText(verdict, info.getType()), kExitCheckFailed);
  }
  // The walk that built the index compared the stored check value and found where the code
  // ends: a page that fails stops here, before a row is written.
  Note(verdict, index->verdict());
  StopOnDamage(verdict, info, name, options);
  const std::int64_t lineBytes = index->getLineBytes();
  const BandPipeline::Decode decode = [&](std::int32_t k, std::uint8_t* lines, ReadVerdict* band) {
    Reports reports;  // the band's findings are in its verdict
    return options.turned ? index->readBandTurned(k, lines, band) : index->readBand(k, lines, band);
  };
  const std::int32_t bands = index->getBandCount();
  const auto bandBytes = static_cast<std::size_t>(lineBytes * BandIndex::kBandLines);
  auto emitBand = [&](std::int32_t k, const std::uint8_t* lines, std::int32_t count,
                      const ReadVerdict& band) {
    Note(verdict, band);
    StopOnDamage(verdict, info, name, options);
    const std::int32_t expected = index->getBandLines(options.turned ? bands - 1 - k : k);
    if (count != expected)
      throw ToolError(name + ": band " + std::to_string(k) + " gave " + std::to_string(count) +
                          " of " + std::to_string(expected) + " scanlines",
                      kExitCheckFailed);
    for (std::int32_t i = 0; i < count; ++i) emitter.emit(lines + lineBytes * i);
  };
  if (options.threads <= 1 || bands <= 1) {
    std::vector<std::uint8_t> band(bandBytes);
    for (std::int32_t k = 0; k < bands; ++k) {
      ReadVerdict bandVerdict;
      const std::int32_t count = decode(k, band.data(), &bandVerdict);
      emitBand(k, band.data(), count, bandVerdict);
    }
    return verdict;
  }
  {
    BandPipeline pipeline(bands, bandBytes, std::min(options.threads, bands), decode);
    for (std::int32_t k = 0; k < bands; ++k) {
      std::int32_t count = 0;
      ReadVerdict bandVerdict;
      const std::uint8_t* lines = pipeline.take(k, &count, &bandVerdict);
      emitBand(k, lines, count, bandVerdict);
    }
  }
  return verdict;
}

// The page in order through a band reader, on the calling thread.
ReadVerdict DecodeInOrder(std::shared_ptr<IBitmapStream> stream, const BitmapInfo& info,
                          const std::string& name, const DecodeOptions& options,
                          RowEmitter& emitter) {
  auto reader = BandReaderFor(stream, info, name);
  const std::int64_t height = info.getPixelHeight();
  const std::int64_t lineBytes = reader->getLineBytes();
  const std::int64_t perCall = LinesPerBand(lineBytes, height);
  std::vector<std::uint8_t> band(static_cast<std::size_t>(lineBytes * perCall));
  ReadVerdict verdict;
  std::int64_t done = 0;
  while (done < height) {
    Reports reports;  // the reader's findings are in its verdict
    const std::int32_t count =
        reader->readLines(band.data(), static_cast<std::int32_t>(std::min(perCall, height - done)));
    Note(verdict, reader->verdict());
    StopOnDamage(verdict, info, name, options);
    if (count <= 0)
      throw ToolError(name + ": the page ends after " + std::to_string(done) + " of " +
                          std::to_string(height) + " scanlines",
                      kExitCheckFailed);
    for (std::int32_t i = 0; i < count; ++i) emitter.emit(band.data() + lineBytes * i);
    done += count;
  }
  // The stored check value is compared, and the code's end looked at, once the last scanline
  // is delivered.
  Note(verdict, reader->verdict());
  StopOnDamage(verdict, info, name, options);
  return verdict;
}

}  // namespace

std::string VerdictText(const ReadVerdict& verdict, BitmapType type) {
  std::string text = verdict.stored && verdict.computed
                         ? CheckValueText(type, *verdict.stored, *verdict.computed)
                     : verdict.text.empty() ? std::string("the page cannot be read")
                                            : ReportText(verdict.text);
  if (verdict.firstLine > 0)
    text += "; scanlines from " + std::to_string(verdict.firstLine) + " on cannot be trusted";
  else if (verdict.firstLine == 0)
    text += "; no scanline can be trusted";
  return text;
}

ReadVerdict DecodeStream(std::shared_ptr<IBitmapStream> stream, const TypeInfo& type,
                         FileFormat fileFormat, std::FILE* file, const std::string& name,
                         const std::string& outName, const DecodeOptions& options) {
  if (options.turned && type.type == BitmapType::Ycc)
    throw ToolError(name +
                    ": a ycc page cannot be turned by the scanline (its chroma rows are "
                    "carried by pairs of lines); decode it and turn the picture");
  PixelKind stored = type.kind;
  NativeKind(fileFormat, type.kind, &stored);
  auto format = FormatFor(type.type);
  BitmapInfo info;
  IBitmapFormat::ThumbnailFileList thumbnails;
  ReadStreamInfo(*format, stream, type.type, name, info, thumbnails);
  const std::int32_t width = info.getPixelWidth(), height = info.getPixelHeight();
  const ImageHeader header{width, height, stored};
  if (width == 0 || height == 0) {
    // Nothing to read: the picture is its header, whatever the stream declares beside it.
    if (fileFormat == FileFormat::kPng)
      throw ToolError(name + ": the page is " + std::to_string(width) + " x " +
                      std::to_string(height) +
                      " pixels; a PNG holds at least one pixel (PAM and PNM take an empty page)");
    CreateImageWriter(fileFormat, header, file, outName)->finish();
    return ReadVerdict{};
  }
  CheckHoldsPage(*format, info, name);  // damage first (status 1), then the limit (status 2)
  CheckPixelLimit(width, height, options.maxPixels, name);
  auto writer = CreateImageWriter(fileFormat, header, file, outName);
  RowEmitter emitter(type, width, stored, *writer);
  const ReadVerdict verdict = options.turned || options.threads > 1
                                  ? DecodeByIndex(stream, info, name, options, emitter)
                                  : DecodeInOrder(stream, info, name, options, emitter);
  writer->finish();
  return verdict;
}

}  // namespace bmmtool
