// --tld: any registry suffix in either form, presets, and lists that add up.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "availability/registry_suffix.h"
#include "cli/check_options.h"
#include "cli/suffix_presets.h"
#include "protocol/check_form.h"

namespace vorquel::cli {
namespace {

using Suffixes = std::vector<std::string>;

// The list expected when no --tld is given and from the "seven" preset; each expected list is
// compared with EXPECT_EQ, so order counts as well as content.
const Suffixes kSeven = {".com", ".net", ".org", ".cn", ".com.cn", ".net.cn", ".org.cn"};

// Takes `a` by value so it can append and return without touching the caller's list;
// Concat(kSeven, {".io"}) gives eight entries with ".io" last.
Suffixes Concat(Suffixes a, const Suffixes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One row of the table: each entry of `values` becomes its own "--tld" argument, `suffixes` is the
// exact list expected, and `all` is the expected allCoveredSuffixes flag.
struct TldCase {
    const char* label;
    std::vector<const char*> values;  // one --tld each
    Suffixes suffixes;
    bool all = false;
};

class TldTest : public ::testing::TestWithParam<TldCase> {};

// The whole list is compared as one vector, so a suffix out of order or repeated fails the case
// just as a missing one does.
TEST_P(TldTest, GivesTheSuffixesInOrderEachOnce) {
    const TldCase& c = GetParam();
    std::vector<const char*> args = {"vorquel-check"};
    for (const char* value : c.values) {
        args.push_back("--tld");
        args.push_back(value);
    }
    // The domain goes last as the one positional argument, so every "--tld" pair comes before it.
    args.push_back("abc");
    CheckOptions options;
    std::string error;
    ASSERT_TRUE(ParseCheckOptions(static_cast<int>(args.size()), args.data(), &options, &error))
        << error;
    EXPECT_EQ(options.suffixes, c.suffixes);
    EXPECT_EQ(options.allCoveredSuffixes, c.all);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, TldTest,
    ::testing::Values(
        TldCase{"NoneGivesTheSeven", {}, kSeven},
        TldCase{"AnyTopLevel", {"io,ai,app"}, {".io", ".ai", ".app"}},
        TldCase{"CaseAndDots", {"COM, .Net"}, {".com", ".net"}},
        TldCase{"SecondLevel", {"co.uk,com.cn"}, {".co.uk", ".com.cn"}},
        // One suffix in two forms comes once, shown as first typed.
        TldCase{"UnicodeThenALabel", {"中国,xn--fiqs8s"}, {".中国"}},
        TldCase{"ALabelThenUnicode", {"XN--FIQS8S,中国"}, {".xn--fiqs8s"}},
        TldCase{"TwiceAddsUp", {"com", "io,com"}, {".com", ".io"}},
        TldCase{"SevenPreset", {"seven"}, kSeven},
        TldCase{"PresetThenMore", {"seven,io"}, Concat(kSeven, {".io"})},
        TldCase{"ChinesePreset",
                {"cn"},
                {".cn", ".com.cn", ".net.cn", ".org.cn", ".中国", ".中國", ".公司", ".网络"}},
        // With its dot, cn is the suffix alone.
        TldCase{"DottedCnIsTheSuffix", {".cn"}, {".cn"}}, TldCase{"AllAlone", {"all"}, {}, true},
        TldCase{"AllBesideOthers", {"io", "all"}, {".io"}, true}),
    [](const auto& info) { return std::string(info.param.label); });

// `message` is the full error text, compared exactly, including the "--tld: " prefix.
struct RefusedCase {
    const char* label;
    const char* value;
    const char* message;
};

class TldRefusedTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(TldRefusedTest, SaysWhy) {
    const RefusedCase& c = GetParam();
    Suffixes suffixes;
    bool all = false;
    std::string error;
    // Calls the list parser directly rather than the whole command line, so only its refusal and
    // message are checked; in the dotted case the message names "popular" without its dot.
    EXPECT_FALSE(ParseSuffixList(c.value, &suffixes, &all, &error));
    EXPECT_EQ(error, c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, TldRefusedTest,
    ::testing::Values(
        RefusedCase{"PrivateSuffix", "com,us.com", "--tld: us.com is not a registry suffix"},
        RefusedCase{"PrivateUnderIo", "github.io", "--tld: github.io is not a registry suffix"},
        RefusedCase{"UnknownTld", "notatld", "--tld: notatld is not a registry suffix"},
        RefusedCase{"DottedPresetName", ".popular", "--tld: popular is not a registry suffix"},
        RefusedCase{"Empty", "com,,net", "--tld: an empty suffix in 'com,,net'"}),
    [](const auto& info) { return std::string(info.param.label); });

// The presets are only useful if the list in use knows every suffix in them.
TEST(SuffixPresets, EveryFixedPresetIsDistinctRegistrySuffixes) {
    // The all preset has no fixed list: PresetSuffixes returns no value for it, which is checked
    // before it is skipped.
    for (const SuffixPreset& preset : SuffixPresets()) {
        std::optional<Suffixes> suffixes = PresetSuffixes(preset.name);
        if (preset.name == kAllSuffixesPreset) {
            EXPECT_FALSE(suffixes.has_value());
            continue;
        }
        // Names the preset in any failure below, since the loop runs over every preset.
        SCOPED_TRACE(std::string(preset.name));
        ASSERT_TRUE(suffixes.has_value());
        std::set<std::string> ascii;
        for (const std::string& suffix : *suffixes) {
            std::string why;
            std::optional<availability::RegistrySuffix> registry =
                availability::ToRegistrySuffix(suffix, &why);
            ASSERT_TRUE(registry.has_value()) << why;
            // Duplicates are found by ASCII form, so one suffix listed in both its Unicode and its
            // xn-- spelling counts as twice.
            EXPECT_TRUE(ascii.insert(registry->ascii).second) << suffix << " twice";
        }
    }
    // The popular preset must hold between 12 and 18 suffixes, both bounds included.
    EXPECT_GE(PresetSuffixes("popular")->size(), 12u);
    EXPECT_LE(PresetSuffixes("popular")->size(), 18u);
}

// The window, the service and the command line share the one table.
TEST(SuffixPresets, SevenIsTheWindowsTableInItsOrder) {
    Suffixes seven = SevenSuffixes();
    // Equal sizes first, so the loop below compares every position of both lists.
    ASSERT_EQ(seven.size(), protocol::kSuffixTable.size());
    for (std::size_t i = 0; i < seven.size(); ++i) {
        EXPECT_EQ(seven[i], protocol::kSuffixTable[i].suffix);
    }
}

TEST(SuffixPresets, HelpNamesEveryPreset) {
    std::string help = CheckUsage();
    for (const SuffixPreset& preset : SuffixPresets()) {
        // Each name is looked for with two spaces before it and one after, as a row of the usage
        // text; a name that only appears inside a sentence does not match.
        EXPECT_NE(help.find("  " + std::string(preset.name) + " "), std::string::npos)
            << preset.name;
    }
}

}  // namespace
}  // namespace vorquel::cli
