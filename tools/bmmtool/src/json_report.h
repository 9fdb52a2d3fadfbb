// The JSON documents of `info`, `verify` and `compare`: one object per file, the same keys for
// every layout (docs/bmmtool.md gives the schema).
#ifndef BMMTOOL_JSON_REPORT_H_
#define BMMTOOL_JSON_REPORT_H_

#include <nlohmann/json.hpp>
#include <string>

#include "checks.h"

namespace bmmtool {

using Json = nlohmann::ordered_json;

// {"path": ..., "path_hex": ...}: a name that is valid UTF-8 is the path itself and path_hex is
// null; any other name shows with U+FFFD for each byte that is not UTF-8, and path_hex holds
// its bytes in hex, so the file can still be found.
Json PathJson(const std::string& path);

Json InfoJson(const std::string& path, const StreamDescription& description);
// A file that could not be read: the same keys, with the error as the problem.
Json InfoErrorJson(const std::string& path, const std::string& error);

Json VerifyJson(const std::string& path, const VerifyResult& result);
Json VerifyErrorJson(const std::string& path, const std::string& error);

// One line of JSON. Text that is not UTF-8 (only a file name can bring it) shows as U+FFFD.
std::string JsonText(const Json& value);

}  // namespace bmmtool

#endif  // BMMTOOL_JSON_REPORT_H_
