// The benchmarks' command lines: one parser for every benchmark program, and the one place
// that says which corpus folder a run reads.
#ifndef BMM_BENCH_BENCH_OPTIONS_H_
#define BMM_BENCH_BENCH_OPTIONS_H_

#include <functional>
#include <string>
#include <vector>

namespace bmm_bench {

// The options of one benchmark program, each declared with the variable it sets and a line of
// help. Options are "--name" (a switch) or "--name VALUE" / "--name=VALUE"; the usage line and
// the help are made from the declarations.
class OptionParser {
 public:
  // `program` is the name in the usage line, `summary` one line on what the program measures.
  OptionParser(std::string program, std::string summary);

  // --name sets `out` to `value` (true for a switch that turns something on, false for a
  // --no-... switch).
  OptionParser& flag(std::string name, bool& out, std::string help, bool value = true);
  // --name N: a whole number of at least `least`.
  OptionParser& integer(std::string name, std::string meta, int& out, std::string help,
                        int least = 1);
  // --name TEXT: any text.
  OptionParser& text(std::string name, std::string meta, std::string& out, std::string help);

  // Reads argv[1..argc-1] into the declared variables. --help prints the usage and the help to
  // standard output and ends the program with status 0. An unknown option, a missing value or
  // a value out of range is named on standard error with the usage, and the answer is false
  // (the benchmark then ends with status 2).
  bool parse(int argc, char** argv);

  // The usage line: "usage: PROGRAM [--corpus DIR] [--quick] ...".
  std::string usage() const;

 private:
  struct Option {
    std::string name;
    std::string meta;  // empty for a switch
    std::string help;
    std::function<bool(const std::string&)> take;  // false: the value is refused
    std::string expects;                           // what a refused value should have been
  };
  const Option* find(const std::string& name) const;
  void printHelp() const;

  std::string program_;
  std::string summary_;
  std::vector<Option> options_;
};

// The options every benchmark of pages shares: --corpus DIR (`corpus` as given; CorpusFolder
// says which folder is read), --generated and --quick.
void AddPageOptions(OptionParser& parser, std::string& corpus, bool& generated, bool& quick);

// The corpus folder a run reads: the one given with --corpus, otherwise BMM_CORPUS from the
// environment, otherwise none (empty), and the benchmark runs on generated pages. No folder
// outside the repository is read unless it is given.
std::string CorpusFolder(const std::string& given);

}  // namespace bmm_bench

#endif  // BMM_BENCH_BENCH_OPTIONS_H_
