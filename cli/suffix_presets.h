// The named sets of suffixes that --tld takes beside single suffixes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "availability/engine.h"

namespace vorquel::cli {

// Every suffix some source of the engine covers; known only once the engine
// has read its RDAP bootstrap and WHOIS table, so it is resolved at run time.
inline constexpr std::string_view kAllSuffixesPreset = "all";

struct SuffixPreset {
    std::string_view name;
    std::string_view meaning;  // a few words for --help
};

// The presets with fixed contents, in the order --help lists them; "seven"
// is the default.
const std::vector<SuffixPreset>& SuffixPresets();

// A fixed preset's suffixes with their dots, in order (".com", ".中国");
// nullopt when no fixed preset has that name.
std::optional<std::vector<std::string>> PresetSuffixes(std::string_view name);

// The window's seven, the default of --tld.
std::vector<std::string> SevenSuffixes();

// --tld all: adds every suffix the engine's sources cover after those already
// chosen, each suffix once (中国 given and xn--fiqs8s covered are one); false
// when no source covers any (the offline registry).
bool AddCoveredSuffixes(const availability::Engine& engine, std::vector<std::string>* suffixes);

}  // namespace vorquel::cli
