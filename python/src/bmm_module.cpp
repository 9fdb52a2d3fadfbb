// The bmm Python package's native part: stored pages to NumPy arrays and back through the
// library's installed interface. The Python side (bmm/__init__.py) gives it its public shape.
//
// Every call that touches a page releases the GIL; the library's reports of that call are
// collected for the calling thread alone and turned into one exception.
#include <bmm/bitmap_band.h>
#include <bmm/bitmap_check.h>
#include <bmm/bitmap_index.h>
#include <bmm/bitmap_read.h>
#include <bmm/ibitmap_format.h>
#include <bmm/memory_bitmap_stream.h>
#include <dus/capture.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

using kiv::ctlrsvc::bmm::BandIndex;
using kiv::ctlrsvc::bmm::IBandReader;
using kiv::ctlrsvc::bmm::IBandWriter;
using kiv::ctlrsvc::bmm::IBitmapFormat;
using kiv::ctlrsvc::bmm::IBitmapStream;
using kiv::ctlrsvc::bmm::MemoryBitmapStream;
using kiv::ctlrsvc::bmm::ReadCheck;
using kiv::ctlrsvc::bmm::ReadVerdict;
using kiv::iface::bmmi::BitmapInfo;
using kiv::iface::bmmi::BitmapType;
using kiv::iface::bmmi::ThumbnailInfo;

// ---- reports -------------------------------------------------------------------------------

// What the module raises: a message and the library's report texts behind it, and for a read
// that cannot vouch for its pixels the verdict that says why.
struct LibraryError {
  LibraryError(std::string text, std::vector<std::string> texts,
               std::optional<ReadVerdict> why = std::nullopt)
      : message(std::move(text)), reports(std::move(texts)), verdict(std::move(why)) {}
  std::string message;
  std::vector<std::string> reports;
  std::optional<ReadVerdict> verdict;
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

// What a read checks: a stored check value and the code's end (`check`), or neither.
ReadCheck CheckOf(bool check) { return check ? ReadCheck::kVerify : ReadCheck::kIgnore; }

// A failed verdict as the error raised for it: its text with the finding, where it was found and
// the first scanline that may be wrong; the reports are those the read made. `height` (the
// page's, where known) bounds that scanline: a finding about the record alone can name one past
// the page, where no scanline was delivered.
LibraryError VerdictError(ReadVerdict verdict, std::vector<std::string> reports,
                          std::int64_t height = -1) {
  if (height >= 0 && verdict.firstLine > height) verdict.firstLine = height;
  const std::string kind = kiv::ctlrsvc::bmm::FindingName(verdict.finding);
  std::string text = verdict.text.empty() ? kind : verdict.text;
  text += " [" + kind;
  if (verdict.offset >= 0) text += " at byte " + std::to_string(verdict.offset);
  if (verdict.firstLine >= 0)
    text += ", scanlines from " + std::to_string(verdict.firstLine) + " on";
  text += "]";
  return LibraryError{text, std::move(reports), verdict};
}

[[noreturn]] void FailVerdict(const ReadVerdict& verdict, const Reports& reports,
                              std::int64_t height = -1) {
  throw VerdictError(verdict, reports.fatals(), height);
}

// A band reader or index the library would not make for a record that opened: the record does
// not describe a page the stream holds (the library's report says how).
[[noreturn]] void FailRecord(const Reports& reports, const std::string& otherwise) {
  const std::vector<std::string> texts = reports.fatals();
  ReadVerdict verdict;
  verdict.finding = kiv::ctlrsvc::bmm::Finding::kRecord;
  verdict.text = texts.empty() ? otherwise : texts.front();
  verdict.firstLine = 0;
  throw VerdictError(verdict, texts);
}

// ---- types and layouts ---------------------------------------------------------------------

using kiv::ctlrsvc::bmm::ChromaExtent;  // the YCC chroma planes' width or height for the page's
using kiv::ctlrsvc::bmm::IsBilevel;

// Samples per pixel in a scanline: 1 for gray and YCC (whose scanline is not pixels), 3, 4.
std::int64_t SamplesOf(BitmapType type) {
  return type == BitmapType::Rgb ? 3 : type == BitmapType::Cmyk ? 4 : 1;
}

// The page's bytes as readData lays them out (without the MLL type's extra scanline), signed
// for the module's arithmetic: at most about 2^34 for any 32-bit dimensions.
std::int64_t RawBytes(BitmapType type, std::int64_t width, std::int64_t height) {
  return static_cast<std::int64_t>(kiv::ctlrsvc::bmm::RawBytes(type, width, height));
}

std::string TypeName(BitmapType type) {
  static const char* const kNames[] = {"bw", "mll", "rl32", "gray", "rgb", "cmyk", "rl64", "ycc"};
  return kNames[static_cast<int>(type)];
}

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

// Refuses a page beyond `maxPixels` (0: no limit) before anything is allocated for it.
void CheckPixelLimit(const BitmapInfo& info, std::int64_t maxPixels) {
  const std::int64_t w = info.getPixelWidth(), h = info.getPixelHeight();
  if (kiv::ctlrsvc::bmm::WithinPixelLimit(w, h, maxPixels)) return;
  Fail("a page of " + std::to_string(w) + " x " + std::to_string(h) + " = " +
       std::to_string(w * h) + " pixels is beyond the limit of " + std::to_string(maxPixels) +
       " pixels; max_pixels= raises the limit (0 or None switches it off)");
}

// ---- array arguments -----------------------------------------------------------------------

// An array argument's bytes, checked against the shape and dtype the call expects before
// anything is copied or allocated for it. Any strides are read (the array's own, so views,
// Fortran order and reversed axes read right); `contiguous` says when the bytes are one
// C-ordered block that can be handed over where it is.
struct Plane {
  py::array keep;  // holds the array (or the converted one) while its bytes are read
  const std::uint8_t* data = nullptr;
  std::int64_t rows = 0, cols = 0, samples = 1;
  std::int64_t rowStride = 0, colStride = 0, sampleStride = 0;
  bool contiguous = false;
};

// A shape as messages show it; an extent of -1 is named: `first` ("height", "lines"), "width".
std::string ShapeText(const std::vector<std::int64_t>& dims, const char* first = "height") {
  std::string text = "(";
  for (std::size_t i = 0; i < dims.size(); ++i) {
    if (i > 0) text.append(", ");
    if (dims[i] >= 0)
      text.append(std::to_string(dims[i]));
    else
      text.append(i == 0 ? first : "width");
  }
  text.append(dims.size() == 1 ? ",)" : ")");
  return text;
}

// `what` names the argument in messages; `dims` the expected shape, -1 where any extent goes
// (2 or 3 dimensions), the first named `first`; `allowBool` admits bool arrays (bilevel pixels).
Plane CheckPlane(const py::handle& object, const std::string& what,
                 const std::vector<std::int64_t>& dims, bool allowBool,
                 const char* first = "height") {
  Plane p;
  p.keep = py::array::ensure(object);
  if (!p.keep) {
    PyErr_Clear();
    Fail(what + ": expected an array");
  }
  const py::dtype dtype = p.keep.dtype();
  const bool boolean = dtype.kind() == 'b';  // bytes 0 and 1, packed as bilevel values
  const bool uint8 = dtype.kind() == 'u' && dtype.itemsize() == 1;
  if (!(uint8 || (boolean && allowBool)))
    Fail(what + ": expected uint8" + (allowBool ? " (or bool)" : "") + " samples, not " +
         std::string(py::str(py::handle(dtype))));
  std::vector<std::int64_t> shape(static_cast<std::size_t>(p.keep.ndim()));
  for (std::size_t i = 0; i < shape.size(); ++i)
    shape[i] = p.keep.shape(static_cast<py::ssize_t>(i));
  bool fits = shape.size() == dims.size();
  for (std::size_t i = 0; fits && i < dims.size(); ++i) fits = dims[i] < 0 || dims[i] == shape[i];
  if (!fits)
    Fail(what + ": expected shape " + ShapeText(dims, first) + ", not " + ShapeText(shape));
  p.data = static_cast<const std::uint8_t*>(p.keep.data());
  p.rows = shape[0];
  p.cols = shape[1];
  p.rowStride = p.keep.strides(0);
  p.colStride = p.keep.strides(1);
  if (shape.size() == 3) {
    p.samples = shape[2];
    p.sampleStride = p.keep.strides(2);
  }
  p.contiguous = (p.keep.flags() & py::array::c_style) != 0;
  return p;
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
    // The stream reads the bytes as one block: a strided view (every other byte, reversed)
    // would have it read other memory than the view shows.
    if (view.ndim == 1 && view.size > 1 && view.strides[0] != view.itemsize)
      Fail("expected a contiguous buffer");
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

// What a bilevel pixel array holds: 0 (white) and 1 (black) only, or gray values made black
// below a threshold.
struct Bilevel {
  int threshold = -1;  // 0..256: values below it are black; -1: values are 0 and 1
};

// Packs a row of pixels (`stride` bytes apart) into `packed`, leftmost pixel in the most
// significant bit. Returns the index of the first pixel that is neither 0 nor 1 when no
// threshold is set (the row is then incomplete), or -1.
std::int64_t PackRow(const std::uint8_t* pixels, std::int64_t stride, std::int64_t width,
                     Bilevel rule, std::uint8_t* packed) {
  std::uint8_t outside = 0;
  for (std::int64_t i = 0; i < width / 8; ++i) {
    std::uint8_t byte = 0;
    for (int b = 0; b < 8; ++b) {
      const std::uint8_t v = pixels[(8 * i + b) * stride];
      outside |= v;
      const bool black = rule.threshold >= 0 ? v < rule.threshold : v != 0;
      byte = static_cast<std::uint8_t>(byte << 1 | black);
    }
    packed[i] = byte;
  }
  if (rule.threshold >= 0 || outside <= 1) return -1;
  for (std::int64_t x = 0; x < width; ++x)
    if (pixels[x * stride] > 1) return x;
  return -1;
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

// Opens the stream through the library (its type from its leading bytes, the header through that
// type's format) and reads its record; a stream that fails, or whose leading bytes name another
// type than `type`, raises with the finding before anything is allocated from its fields.
BitmapInfo ReadRecord(std::shared_ptr<IBitmapStream> stream, BitmapType type,
                      IBitmapFormat::ThumbnailFileList& list, std::int64_t maxPixels) {
  Reports reports;
  BitmapInfo info;
  ReadVerdict verdict = kiv::ctlrsvc::bmm::OpenBitmap(stream, info, &list);
  if (verdict.passed() && info.getType() != type) {
    // Read as another type than the stream's leading bytes name: refused before anything of
    // the stream is taken for that type's fields.
    verdict.finding = kiv::ctlrsvc::bmm::Finding::kType;
    verdict.text =
        "the stream holds a " + TypeName(info.getType()) + " page, not " + TypeName(type);
    verdict.offset = 0;
    verdict.firstLine = 0;
  }
  if (!verdict.passed()) FailVerdict(verdict, reports);
  CheckPixelLimit(info, maxPixels);
  return info;
}

py::dict ReadInfo(const py::buffer& source, int typeValue, std::int64_t maxPixels) {
  HeldBuffer held(source);
  const BitmapType type = TypeOf(typeValue);
  FormatOf(type);  // a type the library does not serve raises here
  IBitmapFormat::ThumbnailFileList list;
  BitmapInfo info;
  {
    py::gil_scoped_release release;
    info = ReadRecord(held.stream, type, list, maxPixels);
  }
  return Record(info, list);
}

// Decodes the page: bilevel as (height, width) 0/1 or packed (height, width / 8) rows, gray
// (h, w), RGB (h, w, 3), CMYK (h, w, 4), YCC as its three planes.
py::object Decode(const py::buffer& source, int typeValue, bool packed, std::int64_t maxPixels,
                  bool check) {
  HeldBuffer held(source);
  const BitmapType type = TypeOf(typeValue);
  auto format = FormatOf(type);
  IBitmapFormat::ThumbnailFileList list;
  BitmapInfo info;
  std::int32_t bufferSize = 0;
  {
    py::gil_scoped_release release;
    info = ReadRecord(held.stream, type, list, maxPixels);
    bufferSize = format->getBufferSize(info);
  }
  const std::int64_t w = info.getPixelWidth(), h = info.getPixelHeight();
  if (w < 0 || h < 0 || bufferSize < RawBytes(type, w, h))
    Fail("the header's buffer size does not hold its " + std::to_string(w) + " x " +
         std::to_string(h) + " page");
  // The buffer readData fills: the MLL type asks for one scanline more than the page.
  py::array_t<std::uint8_t> page(static_cast<py::ssize_t>(bufferSize));
  std::uint8_t* bytes = page.mutable_data();
  {
    py::gil_scoped_release release;
    Reports reports;
    const ReadVerdict verdict =
        kiv::ctlrsvc::bmm::ReadBitmap(held.stream, info, bytes, CheckOf(check));
    if (!verdict.passed()) FailVerdict(verdict, reports, h);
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

// A check value as its "0x%08x" text.
std::string Hex(std::uint32_t value) {
  char text[11];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(value));
  return text;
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
  // As `bmmtool verify --quick`: the stored check value is compared too when the library's
  // protection switch is on in this process.
  options.checkValue = !quick || kiv::ctlrsvc::bmm::IsProtectionSwitchOn();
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
    // The check values as the tool shows them.
    if (c.stored) check["stored"] = Hex(*c.stored);
    if (c.computed) check["computed"] = Hex(*c.computed);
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
  if (width < 0 || height < 0) Fail("negative dimensions");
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

// The rule for bilevel pixels a write call asks for; `threshold` < 0: none.
Bilevel BilevelRule(BitmapType type, bool packedInput, int threshold) {
  if (threshold < 0) return {};
  if (!IsBilevel(type)) Fail("threshold= is for the bilevel types only");
  if (packedInput) Fail("threshold= takes gray values, not packed rows");
  if (threshold > 256) Fail("threshold= is 0 to 256 (values below it become black)");
  return {threshold};
}

// Copies `p`'s rows into scanlines of `lineBytes` (bilevel pixels packed by `rule`). Refuses a
// bilevel value outside 0 and 1 where no threshold is set, naming the first such pixel.
void RowsToLines(BitmapType type, const Plane& p, bool packedInput, Bilevel rule,
                 std::uint8_t* lines, std::int64_t lineBytes, std::int64_t firstLine) {
  for (std::int64_t y = 0; y < p.rows; ++y) {
    const std::uint8_t* row = p.data + y * p.rowStride;
    std::uint8_t* line = lines + y * lineBytes;
    if (IsBilevel(type) && !packedInput) {
      const std::int64_t x = PackRow(row, p.colStride, p.cols, rule, line);
      if (x >= 0)
        Fail("pixel (" + std::to_string(x) + ", " + std::to_string(firstLine + y) + ") is " +
             std::to_string(row[x * p.colStride]) +
             ": a bilevel page holds 0 (white) and 1 (black); threshold=N makes values below N "
             "black");
      continue;
    }
    for (std::int64_t x = 0; x < p.cols; ++x)
      for (std::int64_t s = 0; s < p.samples; ++s)
        line[x * p.samples + s] = row[x * p.colStride + s * p.sampleStride];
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

// The shape a page's array has: bilevel (h, w) pixels or (h, w / 8) packed rows, gray (h, w),
// RGB (h, w, 3), CMYK (h, w, 4); `lines` < 0 for any height, `width` < 0 for any width.
std::vector<std::int64_t> PageShape(BitmapType type, std::int64_t lines, std::int64_t width,
                                    bool packedInput) {
  if (IsBilevel(type) && packedInput) return {lines, width < 0 ? -1 : width / 8};
  if (SamplesOf(type) > 1) return {lines, width, SamplesOf(type)};
  return {lines, width};
}

// The page's arrays checked: one plane, or the three YCC planes Y (h, w), Cb and Cr (B, A).
std::vector<Plane> PagePlanes(BitmapType type, const py::object& pixels, bool packedInput) {
  const std::string what = "a " + TypeName(type) + " page";
  if (type != BitmapType::Ycc)
    return {CheckPlane(pixels, what, PageShape(type, -1, -1, packedInput),
                       IsBilevel(type) && !packedInput)};
  if (!py::isinstance<py::tuple>(pixels) && !py::isinstance<py::list>(pixels))
    Fail(what + " is a tuple of three planes (Y, Cb, Cr)");
  const py::sequence planes = pixels;
  if (planes.size() != 3) Fail(what + " is a tuple of three planes (Y, Cb, Cr)");
  std::vector<Plane> out{CheckPlane(planes[0], what + "'s Y plane", {-1, -1}, false)};
  const std::int64_t a = ChromaExtent(out[0].cols), b = ChromaExtent(out[0].rows);
  out.push_back(CheckPlane(planes[1], what + "'s Cb plane", {b, a}, false));
  out.push_back(CheckPlane(planes[2], what + "'s Cr plane", {b, a}, false));
  return out;
}

// Writes a whole page: `pixels` is the page's array (or the three YCC planes), any strides;
// `thumbnails` (CMYK) holds (width, height, RGB bytes). `threshold` >= 0 makes bilevel values
// below it black.
py::array_t<std::uint8_t> Encode(
    int typeValue, const py::object& pixels, bool packedInput, bool crc, int threshold,
    const std::vector<std::tuple<std::int64_t, std::int64_t, py::buffer>>& thumbnails) {
  const BitmapType type = TypeOf(typeValue);
  packedInput = packedInput && IsBilevel(type);
  const Bilevel rule = BilevelRule(type, packedInput, threshold);
  CheckCrcChoice(type, crc);
  const std::vector<Plane> planes = PagePlanes(type, pixels, packedInput);
  std::vector<py::buffer_info> thumbnailViews;
  for (const auto& [tw, th, data] : thumbnails) {
    if (tw < 0 || th < 0 || tw > 0x7FFFFFFF || th > 0x7FFFFFFF || tw * th > 0x7FFFFFFF / 3)
      Fail("a thumbnail of " + std::to_string(tw) + " x " + std::to_string(th) +
           " pixels: its RGB bytes do not fit a stream");
    thumbnailViews.push_back(data.request());
    const py::buffer_info& t = thumbnailViews.back();
    if (t.size * t.itemsize != 3 * tw * th) Fail("a thumbnail's bytes are not width x height x 3");
    if (t.ndim > 1 || (t.size > 1 && t.strides[0] != t.itemsize))
      Fail("a thumbnail's bytes must be one flat, contiguous block");
  }
  auto format = FormatOf(type);
  const Plane& a = planes[0];
  const std::int64_t height = a.rows;
  const std::int64_t width = packedInput ? a.cols * 8 : a.cols;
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
                         (packedInput || !IsBilevel(type)) && a.contiguous;
    if (inPlace) {
      Reports reports;
      kiv::ctlrsvc::bmm::WriteBitmap(stream, info, a.data, CheckValueOf(crc));
      reports.throwIfFatal("cannot write the page");
    } else {
      page.assign(static_cast<std::size_t>(bufferSize), 0);
      std::int64_t offset = 0;
      for (const Plane& p : planes) {
        const std::int64_t lineBytes = IsBilevel(type) ? width / 8 : p.cols * p.samples;
        RowsToLines(type, p, packedInput, rule, page.data() + offset, lineBytes, 0);
        offset += p.rows * lineBytes;
      }
      Reports reports;
      kiv::ctlrsvc::bmm::WriteBitmap(stream, info, page.data(), CheckValueOf(crc));
      reports.throwIfFatal("cannot write the page");
      std::vector<std::uint8_t>().swap(page);
    }
  }
  IBitmapFormat::ThumbnailFileList list;
  for (std::size_t i = 0; i < thumbnails.size(); ++i) {
    const auto tw = static_cast<std::int32_t>(std::get<0>(thumbnails[i]));
    const auto th = static_cast<std::int32_t>(std::get<1>(thumbnails[i]));
    const auto size = static_cast<std::int32_t>(3 * std::int64_t{tw} * th);
    Reports reports;
    const std::int32_t offset = format->getNextThumbnailFileOffset(info, list);
    format->addThumbnail(stream, ThumbnailInfo(tw, th, size), info, list);
    reports.throwIfFatal("cannot add the thumbnail");
    stream->seek(offset);
    stream->write(thumbnailViews[i].ptr, size);
  }
  return FinishedBytes(std::move(stream));
}

// ---- bands ---------------------------------------------------------------------------------

// Band readers and writers are one per page; Python threads may still share one. Each call
// holds the object's lock while it works (taken with the GIL released, so a thread waiting for
// it blocks no other Python thread), so calls from several threads take turns.

// `count` scanlines of `lineBytes` bytes at `lines` as the band readers hand them to Python:
// bilevel unpacked to 0/1 (width pixels a row) unless `packed`, the others (count, line
// samples[, samples per pixel]).
py::object LinesArray(BitmapType type, bool packed, std::int64_t width, std::int64_t lineBytes,
                      const std::uint8_t* lines, std::int64_t count) {
  if (IsBilevel(type) && !packed) {
    py::array_t<std::uint8_t> pixels({count, width});
    std::uint8_t* out = pixels.mutable_data();
    {
      py::gil_scoped_release release;
      for (std::int64_t y = 0; y < count; ++y)
        UnpackRow(lines + y * lineBytes, width, out + y * width);
    }
    return pixels;
  }
  std::vector<py::ssize_t> dims{count, lineBytes / SamplesOf(type)};
  if (SamplesOf(type) > 1) dims.push_back(SamplesOf(type));
  py::array_t<std::uint8_t> out(dims);
  if (count > 0)
    std::memcpy(out.mutable_data(), lines, static_cast<std::size_t>(count * lineBytes));
  return out;
}

class BandReader {
 public:
  BandReader(const py::buffer& source, int typeValue, bool packed, std::int64_t maxPixels,
             bool check)
      : held_(source), type_(TypeOf(typeValue)), packed_(packed), check_(CheckOf(check)) {
    FormatOf(type_);  // a type the library does not serve raises here
    IBitmapFormat::ThumbnailFileList list;
    py::gil_scoped_release release;
    info_ = ReadRecord(held_.stream, type_, list, maxPixels);
    Reports reports;
    reader_ = IBandReader::Create(held_.stream, info_, check_);
    if (!reader_) FailRecord(reports, "no band reader for this page");
    lineBytes_ = reader_->getLineBytes();
  }

  std::int32_t width() const { return info_.getPixelWidth(); }
  std::int32_t height() const { return info_.getPixelHeight(); }
  std::int64_t lineBytes() const { return lineBytes_; }

  // The next `lines` scanlines (fewer at the end of the page, None after it). Nothing beyond
  // the scanlines the page still holds is allocated, whatever `lines` asks for.
  py::object read(std::int64_t lines) {
    if (lines <= 0) Fail("a band needs at least one line");
    std::vector<std::uint8_t> band;
    std::int64_t got = 0;
    {
      py::gil_scoped_release release;
      std::lock_guard<std::mutex> lock(mutex_);
      const std::int64_t n = std::min<std::int64_t>(lines, height() - delivered_);
      if (n > 0) {
        band.resize(static_cast<std::size_t>(n * lineBytes_));
        Reports reports;
        got = reader_->readLines(band.data(), static_cast<std::int32_t>(n));
        delivered_ += got;
        // The verdict so far: damage found in these lines, or after the page's last line a
        // stored check value that does not match or code that runs on.
        const ReadVerdict verdict = reader_->verdict();
        if (!verdict.passed()) FailVerdict(verdict, reports, height());
        reports.throwIfFatal("damaged data");
      }
    }
    if (got == 0) return py::none();
    return LinesArray(type_, packed_, width(), lineBytes_, band.data(), got);
  }

 private:
  HeldBuffer held_;
  BitmapType type_;
  bool packed_;
  ReadCheck check_;
  BitmapInfo info_;
  std::unique_ptr<IBandReader> reader_;
  std::int64_t lineBytes_ = 0;
  std::mutex mutex_;
  std::int64_t delivered_ = 0;  // scanlines read so far
};

// Any scanlines of a page on request through the library's band index, and the whole page
// decoded by several threads at once, each reading bands of it into one buffer.
class IndexReader {
 public:
  IndexReader(const py::buffer& source, int typeValue, bool packed, std::int64_t maxPixels,
              bool check)
      : held_(source), type_(TypeOf(typeValue)), packed_(packed), check_(CheckOf(check)) {
    FormatOf(type_);  // a type the library does not serve raises here
    IBitmapFormat::ThumbnailFileList list;
    py::gil_scoped_release release;
    info_ = ReadRecord(held_.stream, type_, list, maxPixels);
    Reports reports;
    ReadVerdict refused;
    // The page's code is walked by the first read (page(): on one of its threads while the
    // others read bands).
    index_ = BandIndex::Prepare(held_.stream, info_, check_, &refused);
    if (!index_) FailVerdict(refused, reports, info_.getPixelHeight());
    lineBytes_ = index_->getLineBytes();
  }

  std::int32_t height() const { return index_->getHeight(); }

  // A read through the index failed (a verdict, or reports alone): raises what a checked read
  // from the page's top finds, band by band through the band reader (one band of memory), so
  // that every path and every `threads` give one answer; the index's own where that read
  // passes.
  [[noreturn]] void FailAsFromTheTop(const ReadVerdict& found,
                                     const std::vector<std::string>& texts) const {
    ReadVerdict verdict;
    std::vector<std::string> fromTop;
    {
      py::gil_scoped_release release;
      Reports reports;
      std::unique_ptr<IBandReader> reader = IBandReader::Create(held_.stream, info_, check_);
      if (reader) {
        std::vector<std::uint8_t> band(
            static_cast<std::size_t>(BandIndex::kBandLines) *
            static_cast<std::size_t>(std::max(reader->getLineBytes(), 0)));
        while (verdict.passed() && reader->readLines(band.data(), BandIndex::kBandLines) > 0)
          verdict = reader->verdict();
        verdict = reader->verdict();
      } else {
        verdict.finding = kiv::ctlrsvc::bmm::Finding::kRecord;
        verdict.firstLine = 0;
      }
      fromTop = reports.fatals();
      if (!reader && !fromTop.empty()) verdict.text = fromTop.front();
    }
    if (!verdict.passed()) throw VerdictError(verdict, fromTop, height());
    if (!found.passed()) throw VerdictError(found, texts, height());
    std::string text = "damaged data";
    for (std::size_t i = 0; i < texts.size(); ++i) text += (i == 0 ? ": " : "; ") + texts[i];
    throw LibraryError{text, texts};
  }

  // The array shape of `count` scanlines as LinesArray gives them.
  std::vector<py::ssize_t> PageDims(std::int64_t count) const {
    if (IsBilevel(type_) && !packed_) return {count, info_.getPixelWidth()};
    std::vector<py::ssize_t> dims{count, lineBytes_ / SamplesOf(type_)};
    if (SamplesOf(type_) > 1) dims.push_back(SamplesOf(type_));
    return dims;
  }

  // Scanlines first to first + count - 1, from the bands that hold them; one band held aside.
  py::object lines(std::int64_t first, std::int64_t count) {
    if (first < 0 || count <= 0 || first + count > height()) Fail("no such scanlines");
    {
      py::gil_scoped_release release;
      walk();
    }
    // What the index's walk found over the whole page: raised before any band is read.
    if (!built_.passed()) FailAsFromTheTop(built_, {});
    std::vector<std::uint8_t> out(static_cast<std::size_t>(count * lineBytes_));
    ReadVerdict verdict;
    std::vector<std::string> texts;
    {
      py::gil_scoped_release release;
      std::vector<std::uint8_t> band(static_cast<std::size_t>(BandIndex::kBandLines * lineBytes_));
      Reports reports;
      const auto firstBand = static_cast<std::int32_t>(first / BandIndex::kBandLines);
      const auto lastBand = static_cast<std::int32_t>((first + count - 1) / BandIndex::kBandLines);
      for (std::int32_t k = firstBand; k <= lastBand && verdict.passed(); ++k) {
        const std::int64_t at = std::int64_t{k} * BandIndex::kBandLines;
        const std::int64_t n = index_->readBand(k, band.data(), &verdict);
        const std::int64_t from = std::max(first, at), to = std::min(first + count, at + n);
        if (to > from)
          std::memcpy(out.data() + (from - first) * lineBytes_,
                      band.data() + (from - at) * lineBytes_,
                      static_cast<std::size_t>((to - from) * lineBytes_));
      }
      texts = reports.fatals();
    }
    if (!verdict.passed() || !texts.empty()) FailAsFromTheTop(verdict, texts);
    return LinesArray(type_, packed_, info_.getPixelWidth(), lineBytes_, out.data(), count);
  }

  // The whole page, its bands read by `threads` threads straight into the array that is
  // returned (bilevel pixels: each thread unpacks its band from a band buffer of its own). The
  // verdict of the first band that fails is raised, as a reader from the top meets it first
  // (the reports of the first band that has any, where no verdict fails).
  py::object page(int threads) {
    if (threads < 1) Fail("threads must be at least 1");
    const std::int32_t bands = index_->getBandCount();
    const std::int64_t width = info_.getPixelWidth();
    const bool unpack = IsBilevel(type_) && !packed_;
    py::array_t<std::uint8_t> out(PageDims(height()));
    std::uint8_t* const pixels = out.mutable_data();
    // Bytes of one row of the array: the unpacked pixels, or the scanline as delivered.
    const std::int64_t rowBytes = unpack ? width : lineBytes_;
    std::vector<std::vector<std::string>> fatals(static_cast<std::size_t>(bands));
    std::vector<ReadVerdict> verdicts(static_cast<std::size_t>(bands));
    {
      py::gil_scoped_release release;
      // Bands taken in turn from one counter, so a thread that meets white bands takes more.
      std::atomic<std::int32_t> next{0};
      const auto work = [&] {
        std::vector<std::uint8_t> band;
        if (unpack) band.resize(static_cast<std::size_t>(BandIndex::kBandLines * lineBytes_));
        for (std::int32_t k = next++; k < bands; k = next++) {
          std::uint8_t* rows = pixels + std::int64_t{k} * BandIndex::kBandLines * rowBytes;
          Reports reports;
          const std::int64_t n = index_->readBand(k, unpack ? band.data() : rows,
                                                  &verdicts[static_cast<std::size_t>(k)]);
          for (std::int64_t y = 0; unpack && y < n; ++y)
            UnpackRow(band.data() + y * lineBytes_, width, rows + y * width);
          fatals[static_cast<std::size_t>(k)] = reports.fatals();
        }
      };
      // This thread walks the page's code, then reads bands too; the others read bands as
      // their starts become known.
      std::vector<std::thread> pool;
      for (int t = 1; t < std::min(threads, std::max(bands, 1)); ++t) pool.emplace_back(work);
      std::exception_ptr failed;
      try {
        walk();
      } catch (...) {
        failed = std::current_exception();
      }
      work();
      for (std::thread& thread : pool) thread.join();
      if (failed) std::rethrow_exception(failed);
    }
    // What the walk found over the whole page comes before any band's verdict.
    if (!built_.passed()) FailAsFromTheTop(built_, {});
    for (std::size_t k = 0; k < verdicts.size(); ++k)
      if (!verdicts[k].passed() || !fatals[k].empty()) FailAsFromTheTop(verdicts[k], fatals[k]);
    return out;
  }

 private:
  HeldBuffer held_;
  BitmapType type_;
  bool packed_;
  ReadCheck check_;
  BitmapInfo info_;
  // The index's walk, once (a further call waits for it); its verdict into built_.
  void walk() {
    std::call_once(walked_, [this] {
      Reports reports;  // the findings are in the verdict
      built_ = index_->walk();
    });
  }

  std::unique_ptr<BandIndex> index_;
  std::once_flag walked_;
  ReadVerdict built_;  // the index's verdict over the whole page, once walked
  std::int64_t lineBytes_ = 0;
};

class BandWriter {
 public:
  BandWriter(int typeValue, std::int64_t width, std::int64_t height, bool crc, bool packed,
             int threshold)
      : type_(TypeOf(typeValue)),
        packed_(packed && IsBilevel(type_)),
        rule_(BilevelRule(type_, packed_, threshold)) {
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

  // Takes the next rows of the page: shaped as the page's rows (a YCC band: its scanlines,
  // (lines, line_bytes)), checked before anything is copied; more rows than the page still
  // needs are refused and nothing of them is written.
  void write(const py::object& rows) {
    const std::int64_t w = info_.getPixelWidth();
    const std::vector<std::int64_t> dims = type_ == BitmapType::Ycc
                                               ? std::vector<std::int64_t>{-1, lineBytes_}
                                               : PageShape(type_, -1, w, packed_);
    const Plane p = CheckPlane(
        rows, "rows of a " + std::to_string(w) + " pixel wide " + TypeName(type_) + " page", dims,
        IsBilevel(type_) && !packed_, "lines");
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> lock(mutex_);
    if (finished_) Fail("the page is already finished");
    const std::int64_t left = info_.getPixelHeight() - written_;
    if (p.rows > left)
      Fail(std::to_string(p.rows) + " rows given where the page needs " + std::to_string(left) +
           " more");
    if (p.rows == 0) return;
    std::vector<std::uint8_t> lines(static_cast<std::size_t>(p.rows * lineBytes_));
    RowsToLines(type_, p, packed_, rule_, lines.data(), lineBytes_, written_);
    Reports reports;
    writer_->writeLines(lines.data(), static_cast<std::int32_t>(p.rows));
    reports.throwIfFatal("cannot write the band");
    written_ += p.rows;
  }

  py::array_t<std::uint8_t> finish() {
    {
      py::gil_scoped_release release;
      std::lock_guard<std::mutex> lock(mutex_);
      if (finished_) Fail("the page is already finished");
      finished_ = true;
      Reports reports;
      writer_->finish(info_);
      reports.throwIfFatal("cannot finish the page");
    }
    return FinishedBytes(stream_);
  }

  std::int64_t lineBytes() const { return lineBytes_; }

 private:
  BitmapType type_;
  bool packed_;
  Bilevel rule_;
  BitmapInfo info_;
  std::shared_ptr<MemoryBitmapStream> stream_;
  std::unique_ptr<IBandWriter> writer_;
  std::int64_t lineBytes_ = 0;
  std::mutex mutex_;
  std::int64_t written_ = 0;  // scanlines taken so far
  bool finished_ = false;
};

// A message or report text as Python text: reports quote stream bytes as they are (a marker
// that is not UTF-8), which are shown escaped rather than failing the conversion.
py::str Text(const std::string& text) {
  PyObject* s =
      PyUnicode_DecodeUTF8(text.data(), static_cast<py::ssize_t>(text.size()), "backslashreplace");
  if (s == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(s);
}

}  // namespace

PYBIND11_MODULE(_bmm, m) {
  m.doc() = "Native part of the bmm package; use the bmm module.";

  static py::exception<LibraryError> error(m, "Error");
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const LibraryError& e) {
      py::list reports;
      for (const std::string& r : e.reports) reports.append(Text(r));
      if (!e.verdict) {
        PyErr_SetObject(error.ptr(), py::make_tuple(Text(e.message), reports).ptr());
        return;
      }
      const ReadVerdict& v = *e.verdict;
      const auto number = [](auto value, bool known) {
        return known ? py::object(py::int_(value)) : py::object(py::none());
      };
      py::dict finding;
      finding["finding"] = kiv::ctlrsvc::bmm::FindingName(v.finding);
      finding["offset"] = number(v.offset, v.offset >= 0);
      finding["first_scanline"] = number(v.firstLine, v.firstLine >= 0);
      finding["stored"] = number(v.stored.value_or(0), v.stored.has_value());
      finding["computed"] = number(v.computed.value_or(0), v.computed.has_value());
      PyErr_SetObject(error.ptr(), py::make_tuple(Text(e.message), reports, finding).ptr());
    }
  });

  m.attr("__version__") = BMM_PACKAGE_VERSION;
  m.attr("DEFAULT_MAX_PIXELS") = kiv::ctlrsvc::bmm::kDefaultMaxPixels;
  m.def("detect", &Detect, py::arg("data"));
  m.def("fields", &Fields, py::arg("data"), py::arg("type"));
  m.def("verify", &Verify, py::arg("data"), py::arg("type"), py::arg("quick"),
        py::arg("max_pixels") = kiv::ctlrsvc::bmm::kDefaultMaxPixels);
  m.def("read_info", &ReadInfo, py::arg("data"), py::arg("type"), py::arg("max_pixels"));
  m.def("decode", &Decode, py::arg("data"), py::arg("type"), py::arg("packed"),
        py::arg("max_pixels"), py::arg("check"));
  m.def("encode", &Encode, py::arg("type"), py::arg("pixels"), py::arg("packed"), py::arg("crc"),
        py::arg("threshold"), py::arg("thumbnails"));

  py::class_<BandReader>(m, "BandReader")
      .def(py::init<const py::buffer&, int, bool, std::int64_t, bool>(), py::arg("data"),
           py::arg("type"), py::arg("packed"), py::arg("max_pixels"), py::arg("check"))
      .def_property_readonly("width", &BandReader::width)
      .def_property_readonly("height", &BandReader::height)
      .def_property_readonly("line_bytes", &BandReader::lineBytes)
      .def("read", &BandReader::read, py::arg("lines"));
  py::class_<IndexReader>(m, "IndexReader")
      .def(py::init<const py::buffer&, int, bool, std::int64_t, bool>(), py::arg("data"),
           py::arg("type"), py::arg("packed"), py::arg("max_pixels"), py::arg("check"))
      .def_property_readonly("height", &IndexReader::height)
      .def("lines", &IndexReader::lines, py::arg("first"), py::arg("count"))
      .def("page", &IndexReader::page, py::arg("threads"));
  py::class_<BandWriter>(m, "BandWriter")
      .def(py::init<int, std::int64_t, std::int64_t, bool, bool, int>(), py::arg("type"),
           py::arg("width"), py::arg("height"), py::arg("crc"), py::arg("packed"),
           py::arg("threshold"))
      .def_property_readonly("line_bytes", &BandWriter::lineBytes)
      .def("write", &BandWriter::write, py::arg("rows"))
      .def("finish", &BandWriter::finish);
}
