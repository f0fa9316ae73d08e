#include "cli/suffix_presets.h"

#include <algorithm>

#include "availability/registry_suffix.h"
#include "protocol/check_form.h"

namespace vorquel::cli {
namespace {

// About fifteen of the most registered suffixes that anyone may register a
// second-level name under, after the yearly rankings of registrations by
// top-level domain in Verisign's Domain Name Industry Brief (the ten largest
// TLDs and the ten largest country codes), with the two new generic ones that
// lead those counts (.xyz, .top).
constexpr std::string_view kPopular[] = {
    ".com", ".net", ".org", ".cn",   ".de",  ".uk",  ".ru", ".nl",
    ".eu",  ".fr",  ".it",  ".info", ".xyz", ".top", ".us",
};

// The suffixes CNNIC runs that anyone may register under: .cn, its generic
// second-level zones, and the Chinese-script top-level names 中国, 中國, 公司
// and 网络. The provincial zones (bj.cn ...) can be named one by one; gov.cn,
// edu.cn, mil.cn and ac.cn serve institutions only.
constexpr std::string_view kChinese[] = {
    ".cn",
    ".com.cn",
    ".net.cn",
    ".org.cn",
    ".\xE4\xB8\xAD\xE5\x9B\xBD",  // 中国
    ".\xE4\xB8\xAD\xE5\x9C\x8B",  // 中國
    ".\xE5\x85\xAC\xE5\x8F\xB8",  // 公司
    ".\xE7\xBD\x91\xE7\xBB\x9C",  // 网络
};

template <std::size_t N>
std::vector<std::string> Copy(const std::string_view (&suffixes)[N]) {
    return {std::begin(suffixes), std::end(suffixes)};
}

}  // namespace

std::vector<std::string> SevenSuffixes() {
    std::vector<std::string> suffixes;
    for (const protocol::SuffixRow& row : protocol::kSuffixTable) {
        suffixes.emplace_back(row.suffix);
    }
    return suffixes;
}

const std::vector<SuffixPreset>& SuffixPresets() {
    static const std::vector<SuffixPreset> presets = {
        {"seven", "the window's seven (the default)"},
        {"popular", "fifteen of the most registered"},
        {"cn", "the Chinese registry's: .cn, com/net/org.cn, 中国, 中國, 公司, 网络"},
        {kAllSuffixesPreset, "every suffix the RDAP bootstrap or the WHOIS table covers"},
    };
    return presets;
}

bool AddCoveredSuffixes(const availability::Engine& engine, std::vector<std::string>* suffixes) {
    std::vector<std::string> covered = engine.CoveredSuffixes();  // A-labels
    if (covered.empty()) {
        return false;
    }
    std::vector<std::string> taken;
    for (const std::string& suffix : *suffixes) {
        std::optional<availability::RegistrySuffix> registry =
            availability::ToRegistrySuffix(suffix);
        taken.push_back(registry ? registry->ascii : suffix);
    }
    for (std::string& suffix : covered) {
        if (std::find(taken.begin(), taken.end(), suffix) == taken.end()) {
            suffixes->push_back(std::move(suffix));
        }
    }
    return true;
}

std::optional<std::vector<std::string>> PresetSuffixes(std::string_view name) {
    if (name == "seven") {
        return SevenSuffixes();
    }
    if (name == "popular") {
        return Copy(kPopular);
    }
    if (name == "cn") {
        return Copy(kChinese);
    }
    return std::nullopt;
}

}  // namespace vorquel::cli
