// The command line of vorquel-check: its own options and the engine's
// (availability/engine_arguments.h), in one table (runtime/option_table.h).
// To add an option: a field in CheckOptions and one Add... call in
// CheckOptionTable (check_options.cpp), with its help text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "availability/engine_options.h"
#include "runtime/option_table.h"

namespace vorquel::cli {

enum class OutputFormat {
    Table,     // aligned columns for people (the default on a terminal)
    Text,      // tab-separated columns, no header (the default elsewhere)
    Csv,       // RFC 4180 with a header row
    Json,      // one array
    Jsonl,     // one object a line, streamed in input order
    FreeList,  // the free domains, one a line
};

struct CheckOptions {
    availability::EngineOptions engine;
    std::vector<std::string> names;     // given as arguments
    std::vector<std::string> files;     // -f FILE, in order; "-" is standard input
    std::vector<std::string> patterns;  // --gen PATTERN, in order
    // The suffixes a bare name is checked under, with their dots, in order
    // (as typed, ASCII letters in lower case: ".com", ".中国"): those of every
    // --tld, or the seven when --tld is not given.
    std::vector<std::string> suffixes;
    // --tld all: every suffix the engine's sources cover, after those above.
    bool allCoveredSuffixes = false;
    std::optional<OutputFormat> format;  // unset: Table on a terminal, Text elsewhere
    bool freeOnly = false;               // --free: only the free domains
    bool countOnly = false;              // --count: say how many domains, check none
    bool yes = false;                    // --yes: a run over a million domains is meant
    bool orderDone = false;              // --order done: each result as soon as decided
    bool verbose = false;
    bool help = false;
};

// One --tld value, added to what earlier ones gave: "com,.NET,中国,popular" ->
// ".com", ".net", ".中国" and the popular preset's, each suffix once (中国 and
// xn--fiqs8s are one). An item is a preset's name (seven, popular, cn, all),
// or any registry suffix of the Public Suffix List in Unicode or A-label form;
// a leading dot always means the suffix (".cn" alone, "cn" the preset).
bool ParseSuffixList(std::string_view list, std::vector<std::string>* suffixes, bool* allCovered,
                     std::string* error);

// Every option of the program, storing into *options.
OptionTable CheckOptionTable(CheckOptions* options);

// false and a one-line message on bad usage.
bool ParseCheckOptions(int argc, const char* const* argv, CheckOptions* options,
                       std::string* error);

// The --help text: usage, every option (the engine's too), exit codes.
std::string CheckUsage();

}  // namespace vorquel::cli
