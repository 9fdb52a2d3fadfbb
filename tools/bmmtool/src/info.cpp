// bmmtool info: the type and header fields of each stream, and whether the file holds what its
// header declares.
#include <cstdio>

#include "checks.h"
#include "commands.h"
#include "json_report.h"
#include "library.h"
#include "tool_error.h"

namespace bmmtool {

namespace {

// Requires a non-null d.type, which it dereferences in its first printf; InfoCommand tests for
// that before calling. DescribeStream has done the reading, so this function only formats its
// result for standard output.
void PrintText(const std::string& name, const StreamDescription& d) {
  const kiv::ctlrsvc::bmm::StreamDescription& r = d.header;
  std::printf("%s: type %d %s (%s)\n", name.c_str(), static_cast<int>(d.type->type), d.type->name,
              d.type->title);
  auto line = [](const char* field, const std::string& value, const char* meaning) {
    std::printf("  %-15s %-12s %s\n", field, value.c_str(), meaning);
  };
  for (const HeaderField& f : r.fields) line(f.name.c_str(), f.text, f.meaning.c_str());
  for (std::size_t i = 0; i < r.thumbnails.size(); ++i) {
    const ThumbnailEntry& t = r.thumbnails[i];
    std::printf("  thumbnail %-5zu offset %d, %d x %d, %d bytes\n", i, t.offset, t.width, t.height,
                t.size);
  }
  line("stream_bytes", std::to_string(r.streamBytes), "bytes the file holds");
  // With no header fields to show, the lines below are left out, so the text ends after the size
  // of the file itself.
  if (r.fields.empty()) return;
  line("declared_bytes", std::to_string(r.declaredBytes), "bytes the header's fields call for");
  line("data_bytes", std::to_string(r.dataBytes), "bytes of the data part as stored");
  line("raw_bytes", std::to_string(r.rawBytes), "bytes of the uncompressed bitmap");
  char ratio[32];
  // A zero raw size would divide by zero, so the ratio then prints as 0.0000. A stream of 250
  // bytes for a bitmap of 1000 prints 0.2500.
  std::snprintf(ratio, sizeof ratio, "%.4f",
                r.rawBytes > 0 ? double(r.streamBytes) / double(r.rawBytes) : 0.0);
  line("ratio", ratio, "stream_bytes / raw_bytes");
  const std::string kind = ProtectionName(r.protection);
  // The strings built in the conditional are temporaries that live until the whole printf call
  // ends, so their c_str() pointers stay valid while it prints. A stored value of 0 is reported as
  // no value at all.
  std::printf("  %-15s %s\n", "protection",
              r.protection == Protection::kNone ? "none (this layout stores no check value)"
              : r.stored == 0                   ? (kind + ": none stored").c_str()
                                                : (kind + " " + Hex(r.stored)).c_str());
}

}  // namespace

// Works through the files one at a time, and a ToolError from one does not stop the rest. An
// unknown type name throws out of TypeOption before the opening bracket is printed, so no
// half-written JSON array is left behind.
int InfoCommand(const InfoOptions& options) {
  const TypeInfo* forced = TypeOption(options.typeName);
  const bool json = options.json;
  int status = kExitOk;
  if (json) std::printf("[");
  bool first = true;
  for (const std::string& path : options.files) {
    const std::string name = Display(path);
    Json doc;
    try {
      CheckInput(path);
      auto stream = OpenForReading(path);
      const StreamDescription d = DescribeStream(*stream, forced);
      doc = InfoJson(name, d);
      if (!json && d.type != nullptr) PrintText(name, d);
      if (!d.problem.empty()) {
        // Standard output is flushed first, so that where both streams go to one place the message
        // follows the text it belongs to. The status only ever rises through max, so a good file
        // later in the list cannot hide an earlier failure.
        std::fflush(stdout);
        std::fprintf(stderr, "bmmtool info: %s: %s\n", name.c_str(), d.problem.c_str());
        status = std::max(status, kExitCheckFailed);
      }
    } catch (const ToolError& e) {
      std::fflush(stdout);
      std::fprintf(stderr, "bmmtool info: %s\n", e.what());
      // The failed file still gets an object, so the JSON array has one entry for each path, in
      // the order given.
      doc = InfoErrorJson(name, e.what());
      status = std::max(status, e.status());
    }
    // The comma goes before every entry but the first, which keeps the array valid without knowing
    // which file is last.
    if (json) std::printf("%s\n%s", first ? "" : ",", JsonText(doc).c_str());
    first = false;
  }
  if (json) std::printf("\n]\n");
  return status;
}

}  // namespace bmmtool
