// The bmm Python package's native part: stored pages to NumPy arrays and back through the
// library's installed interface. The Python side (bmm/__init__.py) gives it its public shape.
//
// Every call that touches a page releases the GIL; the library's reports of that call are
// collected for the calling thread alone and turned into one exception.
#include <bmm/bitmap_band.h>
#include <bmm/bitmap_check.h>
#include <bmm/ibitmap_format.h>
#include <bmm/memory_bitmap_stream.h>
#include <dus/capture.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

using kiv::ctlrsvc::bmm::IBandReader;
using kiv::ctlrsvc::bmm::IBandWriter;
using kiv::ctlrsvc::bmm::IBitmapFormat;
using kiv::ctlrsvc::bmm::IBitmapStream;
using kiv::ctlrsvc::bmm::MemoryBitmapStream;
using kiv::iface::bmmi::BitmapInfo;
using kiv::iface::bmmi::BitmapType;
using kiv::iface::bmmi::ThumbnailInfo;

// ---- reports -------------------------------------------------------------------------------

// What the module raises: a message and the library's report texts behind it.
struct LibraryError {
  std::string message;
  std::vector<std::string> reports;
};

// The library's fatal reports and verify's reasons made on this thread while it lives, raised as
// one LibraryError. The diagnostics library has one hook for the process: it is installed while
// any Reports lives and hands each record to the newest Reports of the thread that made it.
class Reports {
 public:
  Reports() : previous_(Current()) {
    std::lock_guard<std::mutex> lock(HookMutex());
    if (HookUsers()++ == 0) {
      dus::SetTraceLevel(2);
      dus::SetHook(&Reports::Collect, nullptr);
    }
    Current() = this;
  }
  ~Reports() {
    Current() = previous_;
    std::lock_guard<std::mutex> lock(HookMutex());
    if (--HookUsers() == 0) {
      dus::SetHook(nullptr, nullptr);
      dus::SetTraceLevel(-1);
    }
  }
  Reports(const Reports&) = delete;
  Reports& operator=(const Reports&) = delete;

  std::vector<std::string> fatals() const {
    std::vector<std::string> texts;
    for (const dus::Record& r : records_)
      if (r.kind == dus::Kind::kFatal) texts.push_back(r.text);
    return texts;
  }
  // The text verify traced for the rule a stream broke, or "".
  std::string reason() const {
    std::string text;
    for (const dus::Record& r : records_)
      if (r.kind == dus::Kind::kTrace && r.level == 2) text = r.text;
    return text;
  }

  void throwIfFatal(const std::string& what) const {
    const std::vector<std::string> texts = fatals();
    if (texts.empty()) return;
    std::string text = what;
    for (std::size_t i = 0; i < texts.size(); ++i) text += (i == 0 ? ": " : "; ") + texts[i];
    throw LibraryError{text, texts};
  }

 private:
  static std::mutex& HookMutex() {
    static std::mutex mutex;
    return mutex;
  }
  static int& HookUsers() {
    static int users = 0;
    return users;
  }
  static Reports*& Current() {
    thread_local Reports* current = nullptr;
    return current;
  }
  static void Collect(const dus::Record& record, void*) {
    if (Current() != nullptr) Current()->records_.push_back(record);
  }

  std::vector<dus::Record> records_;
  Reports* previous_;
};

[[noreturn]] void Fail(const std::string& message) { throw LibraryError{message, {}}; }

// ---- types and layouts ---------------------------------------------------------------------

using kiv::ctlrsvc::bmm::ChromaExtent;  // the YCC chroma planes' width or height for the page's
using kiv::ctlrsvc::bmm::IsBilevel;
using kiv::ctlrsvc::bmm::RawBytes;  // the page's bytes in its type's buffer layout

BitmapType TypeOf(int value) {
  if (value < 0 || value > 7) Fail("unknown bitmap type " + std::to_string(value));
  return static_cast<BitmapType>(value);
}

std::shared_ptr<IBitmapFormat> FormatOf(BitmapType type) {
  Reports reports;
  std::shared_ptr<IBitmapFormat> format = IBitmapFormat::GetFormat(type);
  reports.throwIfFatal("type " + std::to_string(static_cast<int>(type)));
  if (!format) Fail("type " + std::to_string(static_cast<int>(type)) + " is not served");
  return format;
}

// ---- streams over Python memory ------------------------------------------------------------

// A read-only stream over memory the caller keeps alive (a bytes object, a memory map): the
// page's bytes are read where they are, never copied first.
class BufferStream : public IBitmapStream {
 public:
  BufferStream(const std::uint8_t* data, std::int64_t size)
      : data_(data), size_(static_cast<std::int32_t>(size)) {}
  std::int32_t getSize() override { return size_; }
  bool seek(std::int32_t offset) override {
    if (offset < 0) return false;
    position_ = offset;
    return true;
  }
  std::int32_t read(void* buffer, std::int32_t count) override {
    if (count <= 0 || position_ >= size_) return 0;
    const std::int32_t n = std::min(count, size_ - position_);
    std::memcpy(buffer, data_ + position_, static_cast<std::size_t>(n));
    position_ += n;
    return n;
  }
  std::int32_t write(const void*, std::int32_t) override { return 0; }

 private:
  const std::uint8_t* data_;
  std::int32_t size_;
  std::int32_t position_ = 0;
};

// A Python buffer held for as long as a stream reads it.
struct HeldBuffer {
  explicit HeldBuffer(const py::buffer& source) : object(source), view(source.request()) {
    if (view.ndim != 1 && !(view.ndim == 0 && view.size == 0)) Fail("expected a flat buffer");
    if (view.size * view.itemsize > 0x7FFFFFFF) Fail("more than 2 GiB: no stream is that long");
    stream = std::make_shared<BufferStream>(static_cast<const std::uint8_t*>(view.ptr),
                                            view.size * view.itemsize);
  }
  py::object object;
  py::buffer_info view;
  std::shared_ptr<BufferStream> stream;
};

// ---- bilevel rows --------------------------------------------------------------------------

// Each byte of a packed row as its eight pixels, leftmost (most significant bit) first.
const std::array<std::array<std::uint8_t, 8>, 256>& UnpackTable() {
  static const auto kTable = [] {
    std::array<std::array<std::uint8_t, 8>, 256> table{};
    for (int b = 0; b < 256; ++b)
      for (int i = 0; i < 8; ++i) table[b][i] = static_cast<std::uint8_t>((b >> (7 - i)) & 1);
    return table;
  }();
  return kTable;
}

void UnpackRow(const std::uint8_t* packed, std::int64_t width, std::uint8_t* pixels) {
  const auto& table = UnpackTable();
  for (std::int64_t i = 0; i < width / 8; ++i)
    std::memcpy(pixels + 8 * i, table[packed[i]].data(), 8);
}

// Pixels (any non-zero value is black) to a packed row; `stride` steps between pixels.
void PackRow(const std::uint8_t* pixels, std::int64_t stride, std::int64_t width,
             std::uint8_t* packed) {
  for (std::int64_t i = 0; i < width / 8; ++i) {
    std::uint8_t byte = 0;
    for (int b = 0; b < 8; ++b)
      byte = static_cast<std::uint8_t>(byte << 1 | (pixels[(8 * i + b) * stride] != 0));
    packed[i] = byte;
  }
}

// ---- the page a stream holds ---------------------------------------------------------------

py::dict Record(const BitmapInfo& info, const IBitmapFormat::ThumbnailFileList& list) {
  py::dict d;
  d["type"] = static_cast<int>(info.getType());
  d["width"] = info.getPixelWidth();
  d["height"] = info.getPixelHeight();
  d["size"] = info.getSize();
  d["size_compressed"] = info.getSizeCompressed();
  py::list thumbnails;
  for (const auto& t : list)
    thumbnails.append(py::make_tuple(t.getWidth(), t.getHeight(), t.getSize(), t.getOffset()));
  d["thumbnails"] = thumbnails;
  return d;
}

// Reads the record of a stream that passes its format's header checks; a stream that fails
// them raises with the reason the format gives, before anything is allocated from its fields.
BitmapInfo ReadRecord(IBitmapFormat& format, std::shared_ptr<IBitmapStream> stream, BitmapType type,
                      IBitmapFormat::ThumbnailFileList& list) {
  Reports reports;
  if (!format.verify(stream, BitmapInfo())) {
    const std::string reason = reports.reason();
    throw LibraryError{reason.empty() ? "stream fails its checks" : reason, reports.fatals()};
  }
  BitmapInfo info;
  info.setType(type);
  format.readInfo(stream, info, list);
  reports.throwIfFatal("cannot read the header");
  return info;
}

py::dict ReadInfo(const py::buffer& source, int typeValue) {
  HeldBuffer held(source);
  const BitmapType type = TypeOf(typeValue);
  auto format = FormatOf(type);
  IBitmapFormat::ThumbnailFileList list;
  BitmapInfo info;
  {
    py::gil_scoped_release release;
    info = ReadRecord(*format, held.stream, type, list);
  }
  return Record(info, list);
}

// Decodes the page: bilevel as (height, width) 0/1 or packed (height, width / 8) rows, gray
// (h, w), RGB (h, w, 3), CMYK (h, w, 4), YCC as its three planes.
py::object Decode(const py::buffer& source, int typeValue, bool packed) {
  HeldBuffer held(source);
  const BitmapType type = TypeOf(typeValue);
  auto format = FormatOf(type);
  IBitmapFormat::ThumbnailFileList list;
  BitmapInfo info;
  std::int32_t bufferSize = 0;
  {
    py::gil_scoped_release release;
    info = ReadRecord(*format, held.stream, type, list);
    bufferSize = format->getBufferSize(info);
  }
  const std::int64_t w = info.getPixelWidth(), h = info.getPixelHeight();
  if (w < 0 || h < 0 || bufferSize < 0) Fail("negative dimensions in the header");
  // The buffer readData fills: the MLL type asks for one scanline more than the page.
  py::array_t<std::uint8_t> page(static_cast<py::ssize_t>(bufferSize));
  std::uint8_t* bytes = page.mutable_data();
  {
    py::gil_scoped_release release;
    Reports reports;
    format->readData(held.stream, info, bytes);
    reports.throwIfFatal("damaged data");
  }
  const auto shaped = [&](std::vector<py::ssize_t> shape, py::ssize_t offset) {
    std::vector<py::ssize_t> strides(shape.size());
    py::ssize_t step = 1;
    for (std::size_t i = shape.size(); i-- > 0;) {
      strides[i] = step;
      step *= shape[i];
    }
    return py::array_t<std::uint8_t>(shape, strides, bytes + offset, page);
  };
  switch (type) {
    case BitmapType::Gray:
      return shaped({h, w}, 0);
    case BitmapType::Rgb:
      return shaped({h, w, 3}, 0);
    case BitmapType::Cmyk:
      return shaped({h, w, 4}, 0);
    case BitmapType::Ycc: {
      const std::int64_t a = ChromaExtent(w), b = ChromaExtent(h);
      return py::make_tuple(shaped({h, w}, 0), shaped({b, a}, w * h),
                            shaped({b, a}, w * h + a * b));
    }
    default:
      break;
  }
  if (packed) return shaped({h, w / 8}, 0);
  py::array_t<std::uint8_t> pixels({h, w});
  std::uint8_t* out = pixels.mutable_data();
  {
    py::gil_scoped_release release;
    for (std::int64_t y = 0; y < h; ++y) UnpackRow(bytes + y * (w / 8), w, out + y * w);
  }
  return pixels;
}

// ---- what a stream's header says and whether it holds an intact page ------------------------

std::optional<BitmapType> Forced(int typeValue) {
  if (typeValue < 0) return std::nullopt;
  return TypeOf(typeValue);
}

// The type the stream's leading bytes name.
int Detect(const py::buffer& source) {
  HeldBuffer held(source);
  kiv::ctlrsvc::bmm::StreamDescription d;
  {
    py::gil_scoped_release release;
    d = kiv::ctlrsvc::bmm::DescribeStream(*held.stream);
  }
  if (!d.type) Fail(d.problem);
  return static_cast<int>(*d.type);
}

// The header fields of the stream read as `typeValue` (-1: the type its bytes name): name to
// value, a bit pattern as its "0x%08x" text.
py::dict Fields(const py::buffer& source, int typeValue) {
  HeldBuffer held(source);
  const std::optional<BitmapType> as = Forced(typeValue);
  kiv::ctlrsvc::bmm::StreamDescription d;
  {
    py::gil_scoped_release release;
    d = kiv::ctlrsvc::bmm::DescribeStream(*held.stream, as);
  }
  py::dict fields;
  for (const kiv::ctlrsvc::bmm::HeaderField& f : d.fields)
    fields[py::str(f.name)] = f.hex ? py::object(py::str(f.text)) : py::object(py::int_(f.value));
  return fields;
}

// The library's check of the stream (deep unless `quick`, which checks the header alone, as
// bmmtool verify --quick does): {"type": value or None, "ok": bool, "checks": [{"name",
// "result", "reason"} and, where damaged code was found, "offset", "first_scanline",
// "intact_scanlines"]}.
py::dict Verify(const py::buffer& source, int typeValue, bool quick, std::int64_t maxPixels) {
  HeldBuffer held(source);
  kiv::ctlrsvc::bmm::CheckOptions options;
  options.as = Forced(typeValue);
  options.decode = !quick;
  options.checkValue = !quick;
  options.maxPixels = maxPixels;
  kiv::ctlrsvc::bmm::CheckReport report;
  {
    py::gil_scoped_release release;
    report = kiv::ctlrsvc::bmm::CheckStream(held.stream, options);
  }
  py::list checks;
  for (const kiv::ctlrsvc::bmm::CheckStep& c : report.steps) {
    py::dict check;
    check["name"] = c.name;
    check["result"] = kiv::ctlrsvc::bmm::CheckOutcomeName(c.outcome);
    check["reason"] = c.reason;
    if (c.offset >= 0) {
      check["offset"] = c.offset;
      check["first_scanline"] = c.firstLine;
      check["intact_scanlines"] = c.intactLines;
    }
    checks.append(check);
  }
  py::dict doc;
  doc["type"] = report.type ? py::object(py::int_(static_cast<int>(*report.type))) : py::none();
  doc["ok"] = report.passed();
  doc["checks"] = checks;
  return doc;
}

// ---- writing -------------------------------------------------------------------------------

// A check value (MLL: CRC trailer, run-length: checksum) is stored exactly when the caller asks,
// whatever the library's process-wide switch says.
kiv::ctlrsvc::bmm::CheckValue CheckValueOf(bool crc) {
  return crc ? kiv::ctlrsvc::bmm::CheckValue::kStore : kiv::ctlrsvc::bmm::CheckValue::kOmit;
}

void CheckCrcChoice(BitmapType type, bool crc) {
  const bool protectable =
      type == BitmapType::BwMll || type == BitmapType::BwRl32 || type == BitmapType::BwRl64;
  if (crc && !protectable) Fail("only the MLL and run-length types store a check value");
}

BitmapInfo Prepare(IBitmapFormat& format, BitmapType type, std::int64_t width, std::int64_t height,
                   std::int64_t rawBytes) {
  if (width > 0x7FFFFFFF || height > 0x7FFFFFFF || rawBytes > 0x7FFFFFFF)
    Fail("page too large: " + std::to_string(width) + " x " + std::to_string(height));
  Reports reports;
  BitmapInfo info;
  info.setType(type);
  info.setPixelWidth(static_cast<std::int32_t>(width));
  info.setPixelHeight(static_cast<std::int32_t>(height));
  info.setSize(static_cast<std::int32_t>(rawBytes));  // the CMYK layout takes it from the caller
  format.prepareInfo(info);
  reports.throwIfFatal("cannot write the page");
  return info;
}

// The bytes of one scanline in the buffer layout, and the array shape a band of rows has.
struct LineShape {
  std::int64_t width;
  std::int64_t samples;  // per pixel: 1 (bilevel, gray), 3, 4
};

LineShape ShapeOf(BitmapType type, std::int64_t width) {
  switch (type) {
    case BitmapType::Rgb:
      return {width, 3};
    case BitmapType::Cmyk:
      return {width, 4};
    default:
      return {width, 1};
  }
}

// Copies `rows` rows of a C-contiguous or strided uint8 array into buffer-layout lines.
void RowsToLines(BitmapType type, const py::buffer_info& a, std::int64_t firstRow,
                 std::int64_t rows, bool packedInput, std::uint8_t* lines, std::int64_t lineBytes) {
  const auto* base = static_cast<const std::uint8_t*>(a.ptr);
  const std::int64_t width = packedInput ? a.shape[1] * 8 : a.shape[1];
  for (std::int64_t y = 0; y < rows; ++y) {
    const std::uint8_t* row = base + (firstRow + y) * a.strides[0];
    std::uint8_t* line = lines + y * lineBytes;
    if (IsBilevel(type) && !packedInput) {
      PackRow(row, a.strides[1], width, line);
      continue;
    }
    const std::int64_t samples = a.ndim == 3 ? a.shape[2] : 1;
    for (std::int64_t x = 0; x < a.shape[1]; ++x)
      for (std::int64_t s = 0; s < samples; ++s)
        line[x * samples + s] = row[x * a.strides[1] + (a.ndim == 3 ? s * a.strides[2] : 0)];
  }
}

// The finished stream's bytes as an array that owns the stream: handed to Python without a copy.
py::array_t<std::uint8_t> FinishedBytes(std::shared_ptr<MemoryBitmapStream> stream) {
  auto* owner = new std::shared_ptr<MemoryBitmapStream>(std::move(stream));
  py::capsule keep(owner,
                   [](void* p) { delete static_cast<std::shared_ptr<MemoryBitmapStream>*>(p); });
  std::vector<std::uint8_t>& bytes = (*owner)->bytes();
  return py::array_t<std::uint8_t>({static_cast<py::ssize_t>(bytes.size())}, {py::ssize_t{1}},
                                   bytes.data(), keep);
}

// True when the array's bytes are laid out exactly as the type's buffer: rows one after another,
// samples of a pixel next to each other.
bool IsBufferLayout(const py::buffer_info& a, std::int64_t bytes) {
  py::ssize_t step = 1;
  for (py::ssize_t i = a.ndim; i-- > 0;) {
    if (a.shape[i] != 1 && a.strides[i] != step) return false;
    step *= a.shape[i];
  }
  return step == bytes;
}

// Writes a whole page: `planes` holds one array (or the three YCC planes), already checked for
// shape and dtype on the Python side; `thumbnails` (CMYK) holds (width, height, RGB bytes).
py::array_t<std::uint8_t> Encode(int typeValue, const std::vector<py::buffer>& planes,
                                 bool packedInput, bool crc,
                                 const std::vector<std::tuple<int, int, py::buffer>>& thumbnails) {
  const BitmapType type = TypeOf(typeValue);
  CheckCrcChoice(type, crc);
  auto format = FormatOf(type);
  std::vector<py::buffer_info> views;
  for (const auto& p : planes) views.push_back(p.request());
  const py::buffer_info& a = views.at(0);
  const std::int64_t height = a.shape[0];
  const std::int64_t width = packedInput ? a.shape[1] * 8 : a.shape[1];
  const std::int64_t raw = RawBytes(type, width, height);
  BitmapInfo info = Prepare(*format, type, width, height, raw);
  const std::int32_t bufferSize =
      std::max<std::int32_t>(format->getBufferSize(info), static_cast<std::int32_t>(raw));
  std::vector<std::uint8_t> page;
  auto stream = std::make_shared<MemoryBitmapStream>();
  {
    py::gil_scoped_release release;
    // The formats that only read the caller's buffer take an array laid out as theirs where it
    // is; the MLL type needs a writable scanline more, and the others need packing or joining.
    const bool inPlace = type != BitmapType::BwMll && type != BitmapType::Ycc &&
                         (packedInput || !IsBilevel(type)) && IsBufferLayout(a, raw);
    if (inPlace) {
      Reports reports;
      kiv::ctlrsvc::bmm::WriteBitmap(stream, info, a.ptr, CheckValueOf(crc));
      reports.throwIfFatal("cannot write the page");
    } else {
      page.assign(static_cast<std::size_t>(bufferSize), 0);
      if (type == BitmapType::Ycc) {
        std::int64_t offset = 0;
        for (const py::buffer_info& v : views) {
          RowsToLines(type, v, 0, v.shape[0], false, page.data() + offset, v.shape[1]);
          offset += v.shape[0] * v.shape[1];
        }
      } else {
        const LineShape shape = ShapeOf(type, width);
        const std::int64_t lineBytes = IsBilevel(type) ? width / 8 : shape.width * shape.samples;
        RowsToLines(type, a, 0, height, packedInput, page.data(), lineBytes);
      }
      Reports reports;
      kiv::ctlrsvc::bmm::WriteBitmap(stream, info, page.data(), CheckValueOf(crc));
      reports.throwIfFatal("cannot write the page");
      std::vector<std::uint8_t>().swap(page);
    }
  }
  if (!thumbnails.empty()) {
    IBitmapFormat::ThumbnailFileList list;
    for (const auto& [tw, th, data] : thumbnails) {
      const py::buffer_info t = data.request();
      const std::int64_t size = t.size * t.itemsize;
      if (size != std::int64_t{3} * tw * th) Fail("a thumbnail's bytes are not width x height x 3");
      Reports reports;
      const std::int32_t offset = format->getNextThumbnailFileOffset(info, list);
      format->addThumbnail(stream, ThumbnailInfo(tw, th, static_cast<std::int32_t>(size)), info,
                           list);
      reports.throwIfFatal("cannot add the thumbnail");
      stream->seek(offset);
      stream->write(t.ptr, static_cast<std::int32_t>(size));
    }
  }
  return FinishedBytes(std::move(stream));
}

// ---- bands ---------------------------------------------------------------------------------

class BandReader {
 public:
  BandReader(const py::buffer& source, int typeValue, bool packed)
      : held_(source), type_(TypeOf(typeValue)), packed_(packed) {
    auto format = FormatOf(type_);
    IBitmapFormat::ThumbnailFileList list;
    py::gil_scoped_release release;
    info_ = ReadRecord(*format, held_.stream, type_, list);
    Reports reports;
    reader_ = IBandReader::Create(held_.stream, info_);
    reports.throwIfFatal("cannot read bands");
    if (!reader_) Fail("no band reader for this type");
    lineBytes_ = reader_->getLineBytes();
  }

  std::int32_t width() const { return info_.getPixelWidth(); }
  std::int32_t height() const { return info_.getPixelHeight(); }

  // The next `lines` scanlines (fewer at the end of the page, None after it).
  py::object read(std::int32_t lines) {
    if (lines <= 0) Fail("a band needs at least one line");
    std::vector<std::uint8_t> band(static_cast<std::size_t>(lines) * lineBytes_);
    std::int32_t got = 0;
    {
      py::gil_scoped_release release;
      Reports reports;
      got = reader_->readLines(band.data(), lines);
      reports.throwIfFatal("damaged data");
    }
    if (got == 0) return py::none();
    const std::int64_t w = width();
    if (IsBilevel(type_) && !packed_) {
      py::array_t<std::uint8_t> pixels({static_cast<std::int64_t>(got), w});
      for (std::int32_t y = 0; y < got; ++y)
        UnpackRow(band.data() + y * lineBytes_, w, pixels.mutable_data() + y * w);
      return pixels;
    }
    const LineShape shape = ShapeOf(type_, w);
    std::vector<py::ssize_t> dims{got, lineBytes_ / shape.samples};
    if (shape.samples > 1 && type_ != BitmapType::Ycc) dims.push_back(shape.samples);
    py::array_t<std::uint8_t> out(dims);
    std::memcpy(out.mutable_data(), band.data(), static_cast<std::size_t>(got) * lineBytes_);
    return out;
  }

 private:
  HeldBuffer held_;
  BitmapType type_;
  bool packed_;
  BitmapInfo info_;
  std::unique_ptr<IBandReader> reader_;
  std::int64_t lineBytes_ = 0;
};

class BandWriter {
 public:
  BandWriter(int typeValue, std::int64_t width, std::int64_t height, bool crc)
      : type_(TypeOf(typeValue)) {
    CheckCrcChoice(type_, crc);
    auto format = FormatOf(type_);
    info_ = Prepare(*format, type_, width, height, RawBytes(type_, width, height));
    stream_ = std::make_shared<MemoryBitmapStream>();
    Reports reports;
    writer_ = IBandWriter::Create(stream_, info_, CheckValueOf(crc));
    reports.throwIfFatal("cannot write bands");
    if (!writer_) Fail("no band writer for this type");
    lineBytes_ = writer_->getLineBytes();
  }

  void write(const py::buffer& rows, bool packedInput) {
    const py::buffer_info a = rows.request();
    if (a.ndim < 2 || a.shape[0] == 0) return;
    std::vector<std::uint8_t> lines(static_cast<std::size_t>(a.shape[0] * lineBytes_));
    py::gil_scoped_release release;
    RowsToLines(type_, a, 0, a.shape[0], packedInput, lines.data(), lineBytes_);
    Reports reports;
    writer_->writeLines(lines.data(), static_cast<std::int32_t>(a.shape[0]));
    reports.throwIfFatal("cannot write the band");
  }

  py::array_t<std::uint8_t> finish() {
    {
      py::gil_scoped_release release;
      Reports reports;
      writer_->finish(info_);
      reports.throwIfFatal("cannot finish the page");
    }
    return FinishedBytes(stream_);
  }

  std::int64_t lineBytes() const { return lineBytes_; }

 private:
  BitmapType type_;
  BitmapInfo info_;
  std::shared_ptr<MemoryBitmapStream> stream_;
  std::unique_ptr<IBandWriter> writer_;
  std::int64_t lineBytes_ = 0;
};

}  // namespace

PYBIND11_MODULE(_bmm, m) {
  m.doc() = "Native part of the bmm package; use the bmm module.";

  // Stored check values are tested on every read (readData compares them while the library's
  // process-wide switch is on) and chosen per call on writing, so the switch, read once on the
  // library's first use, is turned on here unless the environment turns it off explicitly. The
  // variable is put back afterwards: programs this process starts see the environment they
  // were given.
  const bool unset = std::getenv("BMM_CRC_ENABLED") == nullptr;
  if (unset) ::setenv("BMM_CRC_ENABLED", "1", 0);
  {
    // A band writer that stores a check value as the switch says reads the switch.
    Reports reports;
    IBandWriter::Create(std::make_shared<MemoryBitmapStream>(), BitmapInfo(),
                        kiv::ctlrsvc::bmm::CheckValue::kBySwitch);
  }
  if (unset) ::unsetenv("BMM_CRC_ENABLED");

  static py::exception<LibraryError> error(m, "Error");
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const LibraryError& e) {
      PyErr_SetObject(error.ptr(), py::make_tuple(e.message, e.reports).ptr());
    }
  });

  m.def("detect", &Detect, py::arg("data"));
  m.def("fields", &Fields, py::arg("data"), py::arg("type"));
  m.def("verify", &Verify, py::arg("data"), py::arg("type"), py::arg("quick"),
        py::arg("max_pixels") = kiv::ctlrsvc::bmm::kDefaultMaxPixels);
  m.def("read_info", &ReadInfo, py::arg("data"), py::arg("type"));
  m.def("decode", &Decode, py::arg("data"), py::arg("type"), py::arg("packed") = false);
  m.def("encode", &Encode, py::arg("type"), py::arg("planes"), py::arg("packed"), py::arg("crc"),
        py::arg("thumbnails"));

  py::class_<BandReader>(m, "BandReader")
      .def(py::init<const py::buffer&, int, bool>(), py::arg("data"), py::arg("type"),
           py::arg("packed") = false)
      .def_property_readonly("width", &BandReader::width)
      .def_property_readonly("height", &BandReader::height)
      .def("read", &BandReader::read, py::arg("lines"));
  py::class_<BandWriter>(m, "BandWriter")
      .def(py::init<int, std::int64_t, std::int64_t, bool>(), py::arg("type"), py::arg("width"),
           py::arg("height"), py::arg("crc") = false)
      .def_property_readonly("line_bytes", &BandWriter::lineBytes)
      .def("write", &BandWriter::write, py::arg("rows"), py::arg("packed") = false)
      .def("finish", &BandWriter::finish);
}
