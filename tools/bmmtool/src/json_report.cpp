/*
 * Turns what the tool found out about a stream into ordered JSON objects, whose keys keep the
 * order in which they are set. PathJson starts each document with the file's name, InfoJson and
 * VerifyJson add their own keys, and the two error variants give the same shape for a file that
 * could not be read. A value that is not known is written as null and not left out; the exception
 * is the damage position of a check, which appears only where there is one. JsonText makes the
 * final text.
 */
#include "json_report.h"

#include <cstdio>

namespace bmmtool {

namespace {

// Relies on dump() in its default strict mode, which throws type_error for a string that is not
// valid UTF-8; the text it makes is thrown away.
bool IsUtf8(const std::string& text) {
  try {
    (void)Json(text).dump();
    return true;
  } catch (const Json::type_error&) {
    return false;
  }
}

std::string HexBytes(const std::string& bytes) {
  std::string out;
  char byte[4];
  for (const char c : bytes) {
    // The cast keeps a byte above 0x7f from being sign-extended where char is signed: 0xe9 has to
    // give "e9", not the start of "ffffffe9".
    std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned char>(c));
    out += byte;
  }
  return out;
}

void PutType(Json& doc, const TypeInfo* type) {
  doc["type"] = type ? Json(static_cast<int>(type->type)) : Json(nullptr);
  doc["type_name"] = type ? Json(type->name) : Json(nullptr);
}

}  // namespace

Json PathJson(const std::string& path) {
  Json doc;
  doc["path"] = path;
  doc["path_hex"] = IsUtf8(path) ? Json(nullptr) : Json(HexBytes(path));
  return doc;
}

Json InfoJson(const std::string& path, const StreamDescription& d) {
  Json doc = PathJson(path);
  // The order of the tests matters: a truncated stream is reported as such whether or not its type
  // was recognised, and only then does a missing type give "unknown".
  doc["status"] = d.problem.rfind("truncated: ", 0) == 0 ? "truncated"
                  : d.type == nullptr                    ? "unknown"
                  : d.problem.empty()                    ? "ok"
                                                         : "error";
  doc["problem"] = d.problem.empty() ? Json(nullptr) : Json(d.problem);
  PutType(doc, d.type);
  doc["title"] = d.type ? Json(d.type->title) : Json(nullptr);
  const kiv::ctlrsvc::bmm::StreamDescription& h = d.header;
  Json fields = Json::object();
  for (const HeaderField& f : h.fields) fields[f.name] = f.hex ? Json(f.text) : Json(f.value);
  doc["fields"] = fields;
  // Without a type and header fields these numbers have no meaning, so they become null and not a
  // misleading 0.
  const bool known = d.type != nullptr && !h.fields.empty();
  auto number = [&](std::int64_t v) { return known ? Json(v) : Json(nullptr); };
  doc["width"] = number(h.width);
  doc["height"] = number(h.height);
  doc["stream_bytes"] = h.streamBytes;
  doc["declared_bytes"] = number(h.declaredBytes);
  doc["data_bytes"] = number(h.dataBytes);
  doc["raw_bytes"] = known ? Json(h.rawBytes) : Json(nullptr);
  doc["ratio"] =
      known && h.rawBytes > 0 ? Json(double(h.streamBytes) / double(h.rawBytes)) : Json(nullptr);
  Json protection;
  protection["kind"] = ProtectionName(h.protection);
  protection["stored"] = known && h.stored != 0 ? Json(Hex(h.stored)) : Json(nullptr);
  doc["protection"] = d.type ? protection : Json(nullptr);
  Json thumbnails = Json::array();
  for (const ThumbnailEntry& t : h.thumbnails)
    thumbnails.push_back(
        {{"offset", t.offset}, {"width", t.width}, {"height", t.height}, {"size", t.size}});
  doc["thumbnails"] = thumbnails;
  return doc;
}

Json InfoErrorJson(const std::string& path, const std::string& error) {
  Json doc = InfoJson(path, StreamDescription{});
  doc["status"] = "error";
  doc["problem"] = error;
  // No stream was measured, so the size becomes null; assigning to an existing key keeps its place
  // in the object.
  doc["stream_bytes"] = nullptr;
  return doc;
}

Json VerifyJson(const std::string& path, const VerifyResult& result) {
  Json doc = PathJson(path);
  PutType(doc, result.type);
  doc["verdict"] = result.passed() ? "ok" : "fail";
  Json checks = Json::array();
  for (const CheckStep& c : result.checks) {
    Json check = {{"name", c.name},
                  {"result", kiv::ctlrsvc::bmm::CheckOutcomeName(c.outcome)},
                  {"reason", c.reason}};
    // Where damaged code was found: its byte offset, the first scanline it spoils and the
    // scanlines before it that decoded intact.
    if (c.offset >= 0) {
      check["offset"] = c.offset;
      check["first_scanline"] = c.firstLine;
      check["intact_scanlines"] = c.intactLines;
    }
    checks.push_back(check);
  }
  doc["checks"] = checks;
  return doc;
}

Json VerifyErrorJson(const std::string& path, const std::string& error) {
  Json doc = PathJson(path);
  PutType(doc, nullptr);
  doc["verdict"] = "error";
  doc["checks"] = Json::array({{{"name", "read"}, {"result", "fail"}, {"reason", error}}});
  return doc;
}

std::string JsonText(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace bmmtool
