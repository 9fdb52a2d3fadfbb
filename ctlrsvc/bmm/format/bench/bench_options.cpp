/*
 * Builds a command-line parser out of declarations and settles which corpus folder a run reads.
 * Each declaring call stores a closure that holds a reference to the caller's variable, so those
 * variables must outlive the parse. Parsing looks each argument up by name, then hands its value
 * to that closure, which converts, checks and assigns it. Declarations come first, since an
 * undeclared name is refused.
 */
#include "bench_options.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace bmm_bench {

OptionParser::OptionParser(std::string program, std::string summary)
    : program_(std::move(program)), summary_(std::move(summary)) {}

OptionParser& OptionParser::flag(std::string name, bool& out, std::string help, bool value) {
  // The empty meta is what marks a switch for parse and the help; the closure ignores its text and
  // cannot refuse.
  options_.push_back({std::move(name), "", std::move(help),
                      [&out, value](const std::string&) {
                        out = value;
                        return true;
                      },
                      ""});
  return *this;
}

OptionParser& OptionParser::integer(std::string name, std::string meta, int& out, std::string help,
                                    int least) {
  auto take = [&out, least](const std::string& text) {
    // strtol turns empty text into 0 with `end` on the terminator, which would pass wherever
    // `least` is 0 or below.
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // Trailing characters refuse the value: "12x" stops at the x. ERANGE matters where long is no
    // wider than int, as an overflow is then clamped to LONG_MAX, which equals INT_MAX. `out`
    // keeps its default on refusal.
    if (*end != '\0' || errno == ERANGE || value < least || value > INT_MAX) return false;
    out = static_cast<int>(value);
    return true;
  };
  options_.push_back({std::move(name), std::move(meta), std::move(help), take,
                      "a whole number of at least " + std::to_string(least)});
  return *this;
}

OptionParser& OptionParser::text(std::string name, std::string meta, std::string& out,
                                 std::string help) {
  options_.push_back({std::move(name), std::move(meta), std::move(help),
                      [&out](const std::string& value) {
                        out = value;
                        return true;
                      },
                      ""});
  return *this;
}

const OptionParser::Option* OptionParser::find(const std::string& name) const {
  for (const Option& option : options_)
    if (option.name == name) return &option;
  return nullptr;
}

std::string OptionParser::usage() const {
  std::string line = "usage: " + program_;
  for (const Option& option : options_)
    line += " [" + option.name + (option.meta.empty() ? "" : " " + option.meta) + "]";
  return line;
}

void OptionParser::printHelp() const {
  std::printf("%s\n%s\n\n", usage().c_str(), summary_.c_str());
  for (const Option& option : options_) {
    const std::string left = option.name + (option.meta.empty() ? "" : " " + option.meta);
    std::printf("  %-18s %s\n", left.c_str(), option.help.c_str());
  }
}

bool OptionParser::parse(int argc, char** argv) {
  auto refuse = [this](const std::string& why) {
    std::fprintf(stderr, "%s: %s\n%s\n", program_.c_str(), why.c_str(), usage().c_str());
    return false;
  };
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    if (name == "--help" || name == "-h") {
      printHelp();
      std::exit(0);
    }
    std::string value;
    bool inline_value = false;
    // Splits at the first '=' only, so "--corpus=a=b" gives the name "--corpus" and the value
    // "a=b". "--reps=" counts as having a value, an empty one, and does not take the next
    // argument.
    if (const std::size_t eq = name.find('=');
        name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      inline_value = true;
    }
    const Option* option = find(name);
    if (option == nullptr) return refuse("unknown option '" + name + "'");
    if (option->meta.empty()) {
      if (inline_value) return refuse(name + " takes no value");
    } else if (!inline_value) {
      if (i + 1 >= argc) return refuse(name + " needs a value (" + option->meta + ")");
      // Stepping `i` keeps the loop from reading the value as an option; it is taken as it stands,
      // even if it starts with "--".
      value = argv[++i];
    }
    // Assigns at once, so options ahead of a refused one have already changed their variables.
    if (!option->take(value))
      return refuse(name + " takes " + option->expects + ", not '" + value + "'");
  }
  return true;
}

void AddPageOptions(OptionParser& parser, std::string& corpus, bool& generated, bool& quick) {
  parser.text("--corpus", "DIR", corpus,
              "the pages of DIR and its subfolders (*.pbm.gz, *.pgm.gz, *.ppm.gz); default "
              "BMM_CORPUS, else generated pages");
  parser.flag("--generated", generated, "generated pages only, no corpus");
  parser.flag("--quick", quick, "a smoke run: tiny pages, short blocks");
}

std::string CorpusFolder(const std::string& given) {
  if (!given.empty()) return given;
  // A BMM_CORPUS set to nothing gives the same empty answer as an unset one.
  if (const char* env = std::getenv("BMM_CORPUS")) return env;
  return {};
}

}  // namespace bmm_bench
