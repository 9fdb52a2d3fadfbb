/*
 * Puts the bitmap library behind functions that turn its failures into ToolError exceptions
 * carrying an exit status. The library reports trouble through a diagnostics hook, so a wrapper
 * creates a Reports object before its library call and looks at the collected records afterwards.
 * Reading a page runs from OpenForReading through StreamType and FormatFor to ReadStreamInfo,
 * whose BitmapInfo then sizes the buffer in ReadPageData. The hook and its user count are shared
 * by the process under a mutex, while the current collector is kept per thread.
 */
#include "library.h"

#include <bmm/bitmap_check.h>
#include <bmm/file_bitmap_stream.h>
#include <bmm/memory_bitmap_stream.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "tool_error.h"

namespace bmmtool {

using kiv::ctlrsvc::bmm::FileBitmapStream;
using kiv::ctlrsvc::bmm::MemoryBitmapStream;

namespace {

// The diagnostics library has one hook for the process. It is installed while any Reports
// object lives, and hands each record to the newest Reports object of the thread that made it.
std::mutex gHookMutex;
// Number of living Reports objects over all threads; read and changed only with gHookMutex held.
int gHookUsers = 0;
// Top of this thread's stack of Reports objects, linked through previous_.
thread_local Reports* tReports = nullptr;

}  // namespace

// previous_ must take the old top before the body replaces it. Trace level 2 is needed because
// reason() looks for records of exactly that level.
Reports::Reports() : previous_(tReports) {
  std::lock_guard<std::mutex> lock(gHookMutex);
  if (gHookUsers++ == 0) {
    dus::SetTraceLevel(2);
    dus::SetHook(&Reports::Collect, nullptr);
  }
  tReports = this;
}

// Objects must be destroyed in the reverse order of their creation and on the thread that made
// them, or tReports would point at the wrong collector. With two alive, the first destructor only
// lowers the count to 1; the second removes the hook.
Reports::~Reports() {
  tReports = previous_;
  std::lock_guard<std::mutex> lock(gHookMutex);
  if (--gHookUsers == 0) {
    dus::SetHook(nullptr, nullptr);
    dus::SetTraceLevel(-1);
  }
}

// Takes no lock: tReports is per thread, so a thread appends only to its own object. Records made
// on a thread without a Reports object are dropped.
void Reports::Collect(const dus::Record& record, void*) {
  if (tReports != nullptr) tReports->records_.push_back(record);
}

std::vector<std::string> Reports::fatals() const {
  std::vector<std::string> texts;
  for (const dus::Record& r : records_)
    if (r.kind == dus::Kind::kFatal) texts.push_back(r.text);
  return texts;
}

// Each match overwrites the one before, so the last level 2 trace record wins; the result is empty
// if there was none.
std::string Reports::reason() const {
  std::string text;
  for (const dus::Record& r : records_)
    if (r.kind == dus::Kind::kTrace && r.level == 2) text = r.text;
  return text;
}

// Makes library text printable as plain ASCII on one line. The backslash is escaped too, so an
// escape in the output cannot be confused with the same characters in the input: a newline becomes
// \x0a and a backslash \x5c.
std::string ReportText(const std::string& text) {
  std::string out;
  for (const char c : text) {
    // Without the cast, a byte such as 0xe9 could be negative as a char and print sign-extended,
    // as \xffffffe9.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
      out.push_back(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    }
  }
  return out;
}

// Call it after the library call and while the same Reports object is alive; it does nothing if no
// fatal record came in. Several fatal texts are joined with "; " into one message.
void Reports::throwIfFatal(const std::string& name, int status) const {
  const std::vector<std::string> texts = fatals();
  if (texts.empty()) return;
  std::string joined;
  for (const std::string& t : texts) joined += (joined.empty() ? "" : "; ") + ReportText(t);
  throw ToolError(name + ": " + joined, status);
}

std::string Display(const std::string& path) { return path == "-" ? "(standard input)" : path; }

void CheckInput(const std::string& path) {
  if (path == "-") return;
  // O_NONBLOCK keeps the open from waiting when the path is a named pipe that has no writer yet. A
  // folder opens without error for reading, hence the separate fstat test below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw ToolError(path + ": " + std::strerror(errno));
  struct stat st {};
  const bool folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  ::close(fd);
  if (folder) throw ToolError(path + ": " + std::strerror(EISDIR));
}

// A null result means that no type was asked for, and StreamType then detects it from the stream.
const TypeInfo* TypeOption(const std::string& text) {
  if (text.empty()) return nullptr;
  const TypeInfo* type = FindType(text);
  if (type == nullptr) throw ToolError("unknown type '" + text + "'; types: " + TypeNames());
  return type;
}

std::string CheckValueText(BitmapType type, std::uint32_t stored, std::uint32_t computed) {
  return std::string("stored ") + (type == BitmapType::BwMll ? "crc " : "checksum ") + Hex(stored) +
         " differs from the data's " + Hex(computed);
}

std::shared_ptr<IBitmapFormat> FormatFor(BitmapType type) {
  Reports reports;
  std::shared_ptr<IBitmapFormat> format = IBitmapFormat::GetFormat(type);
  // The library serves every type the tool knows; an empty answer is a fault of the library.
  if (!format)
    throw ToolError(std::string("the library gives no format object for type ") +
                    Describe(type).name);
  return format;
}

std::shared_ptr<IBitmapStream> OpenForReading(const std::string& path) {
  if (path == "-") {
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[65536];
    std::size_t n;
    // fread gives 0 both at the end of input and on an error, so ferror is asked after the loop.
    // The size is tested before each insert, which keeps the total within the 32-bit signed
    // offsets that streams are addressed by.
    while ((n = std::fread(chunk, 1, sizeof chunk, stdin)) > 0) {
      if (bytes.size() + n > 0x7FFFFFFF) throw ToolError("(standard input): more than 2 GiB");
      bytes.insert(bytes.end(), chunk, chunk + n);
    }
    if (std::ferror(stdin)) throw ToolError("(standard input): cannot read");
    return std::make_shared<MemoryBitmapStream>(std::move(bytes));
  }
  std::string error;
  auto stream = FileBitmapStream::Open(path, FileBitmapStream::Mode::kRead, &error);
  if (!stream) throw ToolError(error);
  return stream;
}

// A forced type is returned without looking at the stream, so a mismatch shows up only when the
// header is read.
BitmapType StreamType(IBitmapStream& stream, const std::string& name, const TypeInfo* forced) {
  if (forced != nullptr) return forced->type;
  std::string why;
  const std::optional<BitmapType> type = DetectType(stream, &why);
  if (!type) throw ToolError(name + ": " + why, kExitCheckFailed);
  return *type;
}

// The result has count bytes whatever happens: an offset outside 0 to 0x7FFFFFFF gives all zeros,
// and bytes the read does not fill stay zero. count must not be negative, since the cast would
// turn it into a huge size. The stream's position is moved and not put back.
std::vector<std::uint8_t> ReadAt(IBitmapStream& stream, std::int64_t offset, std::int32_t count) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count), 0);
  if (offset < 0 || offset > 0x7FFFFFFF) return bytes;
  stream.seek(static_cast<std::int32_t>(offset));
  stream.read(bytes.data(), count);
  return bytes;
}

void CheckPixelLimit(std::int64_t width, std::int64_t height, std::int64_t maxPixels,
                     const std::string& name) {
  if (kiv::ctlrsvc::bmm::WithinPixelLimit(width, height, maxPixels)) return;
  throw ToolError(name + ": the page is " + std::to_string(width) + " x " + std::to_string(height) +
                  " pixels, more than the limit of " + std::to_string(maxPixels) +
                  "; --max-pixels N raises it (0 = no limit)");
}

// An empty string means the page verified. A failure therefore needs some text even when the
// library reported nothing, which the fallback at the end supplies.
std::string VerifyStream(IBitmapFormat& format, std::shared_ptr<IBitmapStream> stream,
                         std::int32_t width, std::int32_t height) {
  Reports reports;
  BitmapInfo expected;
  expected.setPixelWidth(width);
  expected.setPixelHeight(height);
  if (format.verify(std::move(stream), expected)) return "";
  std::string reason = ReportText(reports.reason());
  for (const std::string& f : reports.fatals())
    reason += (reason.empty() ? "" : "; ") + ReportText(f);
  return reason.empty() ? "verify failed" : reason;
}

void ReadStreamInfo(IBitmapFormat& format, std::shared_ptr<IBitmapStream> stream, BitmapType type,
                    const std::string& name, BitmapInfo& info,
                    IBitmapFormat::ThumbnailFileList& thumbnails) {
  Reports reports;
  // Starting from a fresh record keeps fields of an earlier stream out of this one; only the type
  // is set before the library reads the header.
  info = BitmapInfo();
  info.setType(type);
  format.readInfo(std::move(stream), info, thumbnails);
  reports.throwIfFatal(name, kExitCheckFailed);
}

std::unique_ptr<kiv::ctlrsvc::bmm::IBandWriter> BandWriterFor(std::shared_ptr<IBitmapStream> stream,
                                                              const BitmapInfo& info,
                                                              const std::string& name,
                                                              bool omitCheck) {
  using kiv::ctlrsvc::bmm::CheckValue;
  // Collects only while the writer is being created. Whatever the writer reports later goes to a
  // Reports object the caller holds at that time, if any.
  Reports reports;
  auto writer = kiv::ctlrsvc::bmm::IBandWriter::Create(
      std::move(stream), info, omitCheck ? CheckValue::kOmit : CheckValue::kStore);
  // Fatal records are looked at before the null pointer, so the library's own explanation is
  // preferred to the general message below.
  reports.throwIfFatal(name, kExitTrouble);
  if (!writer) throw ToolError(name + ": the library writes no such page", kExitTrouble);
  return writer;
}

std::unique_ptr<kiv::ctlrsvc::bmm::IBandReader> BandReaderFor(std::shared_ptr<IBitmapStream> stream,
                                                              const BitmapInfo& info,
                                                              const std::string& name) {
  Reports reports;
  auto reader = kiv::ctlrsvc::bmm::IBandReader::Create(std::move(stream), info);
  reports.throwIfFatal(name, kExitCheckFailed);
  if (!reader) throw ToolError(name + ": the library reads no such page", kExitCheckFailed);
  return reader;
}

// Fits as many lines as go into 1 MiB, but at least one and at most the page height. Lines of 1000
// bytes on a page 5000 high give 1048; a line of 2000000 bytes divides to 0 and is raised to 1.
// The inner max calls avoid division by zero and keep the upper bound from falling below the lower
// one.
std::int32_t LinesPerBand(std::int64_t lineBytes, std::int64_t height) {
  constexpr std::int64_t kBandBytes = 1 << 20;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      kBandBytes / std::max<std::int64_t>(lineBytes, 1), 1, std::max<std::int64_t>(height, 1)));
}

std::int32_t CheckHoldsPage(IBitmapFormat& format, const BitmapInfo& info,
                            const std::string& name) {
  const std::uint64_t raw = RawBytes(info.getType(), info.getPixelWidth(), info.getPixelHeight());
  const std::int32_t size = format.getBufferSize(info);
  // The sign is tested first, because a negative size cast to unsigned would look large enough.
  if (size < 0 || static_cast<std::uint64_t>(size) < raw)
    throw ToolError(name + ": buffer size " + std::to_string(size) + " does not hold the page",
                    kExitCheckFailed);
  return size;
}

void ReadPageData(IBitmapFormat& format, std::shared_ptr<IBitmapStream> stream,
                  const BitmapInfo& info, const std::string& name,
                  std::vector<std::uint8_t>& page) {
  const std::int32_t size = CheckHoldsPage(format, info, name);
  Reports reports;
  page.assign(static_cast<std::size_t>(size), 0);
  // The library works on a copy, so the caller's info stays as ReadStreamInfo left it.
  BitmapInfo record = info;
  format.readData(std::move(stream), record, page.data());
  reports.throwIfFatal(name, kExitCheckFailed);
}

void ReadPage(IBitmapFormat& format, std::shared_ptr<IBitmapStream> stream, BitmapType type,
              const std::string& name, BitmapInfo& info,
              IBitmapFormat::ThumbnailFileList& thumbnails, std::vector<std::uint8_t>& page) {
  // The header comes first because ReadPageData sizes the page from info. The stream pointer is
  // copied here and moved only in the second call, which is its last use.
  ReadStreamInfo(format, stream, type, name, info, thumbnails);
  ReadPageData(format, std::move(stream), info, name, page);
}

BitmapInfo PrepareRecord(IBitmapFormat& format, BitmapType type, std::int32_t width,
                         std::int32_t height, const std::string& name) {
  Reports reports;
  BitmapInfo info;
  info.setType(type);
  info.setPixelWidth(width);
  info.setPixelHeight(height);
  // The CMYK layout takes its data size from the caller; the others compute it.
  info.setSize(static_cast<std::int32_t>(RawBytes(type, width, height)));
  format.prepareInfo(info);
  reports.throwIfFatal(name, kExitTrouble);
  return info;
}

// Gives the larger of the library's answer and the raw page size, where CheckHoldsPage would
// refuse a small answer. With 1000 raw bytes, an answer of 1200 gives 1200, while 900, 0 or a
// negative one gives 1000.
std::size_t WriteBufferSize(IBitmapFormat& format, const BitmapInfo& info) {
  const std::uint64_t raw = RawBytes(info.getType(), info.getPixelWidth(), info.getPixelHeight());
  const std::int32_t asked = format.getBufferSize(info);
  return static_cast<std::size_t>(asked > 0 && static_cast<std::uint64_t>(asked) > raw ? asked
                                                                                       : raw);
}

}  // namespace bmmtool
