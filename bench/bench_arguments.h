// A benchmark's command line, on the project's option parser: the benchmark
// lists its options in a table (runtime/option_table.h); this adds -h/--help
// and does what every benchmark does with a bad argument or --help.
#pragma once

#include <string>
#include <vector>

#include "runtime/option_table.h"

namespace vorquel::bench {

// Reads argv against table. --help prints the usage line and the options and
// ends the program with 0; a bad argument prints why and ends it with 2.
// Operands (the DIR of whois_corpus_check) go to *operands; null: none taken.
void ReadBenchArguments(OptionTable table, const std::string& usage, int argc,
                        const char* const* argv, std::vector<std::string>* operands = nullptr);

}  // namespace vorquel::bench
