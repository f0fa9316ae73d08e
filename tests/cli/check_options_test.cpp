// The command line's own options, and the engine's taken by the shared parser.
#include "cli/check_options.h"

#include <gtest/gtest.h>

namespace vorquel::cli {
namespace {

// Puts the program name in front as argv[0], as a real command line has it, so the parser sees the
// given words from index 1 on; args is taken by value, so this insert leaves the caller's list
// untouched.
bool Parse(std::vector<const char*> args, CheckOptions* options, std::string* error) {
    args.insert(args.begin(), "vorquel-check");
    return ParseCheckOptions(static_cast<int>(args.size()), args.data(), options, error);
}

// A single bare word is a name, and with no --tld the seven suffixes come back in exactly this
// order, with no format chosen and --free off.
TEST(CheckOptions, Defaults) {
    CheckOptions options;
    std::string error;
    ASSERT_TRUE(Parse({"abc"}, &options, &error)) << error;
    EXPECT_EQ(options.names, std::vector<std::string>{"abc"});
    EXPECT_EQ(options.suffixes, (std::vector<std::string>{".com", ".net", ".org", ".cn", ".com.cn",
                                                          ".net.cn", ".org.cn"}));
    EXPECT_FALSE(options.format.has_value());
    EXPECT_FALSE(options.freeOnly);
}

// Options of the command line and of the engine mix freely in one call; "--" ends option parsing,
// so "-x" after it is kept as a name, and "com,.NET" becomes ".com" and ".net", lowercased with
// one leading dot.
TEST(CheckOptions, OwnAndEngineOptionsTogether) {
    CheckOptions options;
    std::string error;
    ASSERT_TRUE(
        Parse({"--tld", "com,.NET", "-f", "words.txt", "--format=csv", "--free", "--offline",
               "reg.txt", "--no-dns", "--cache=/tmp/c.db", "--rdap-bootstrap", "/tmp/b.json",
               "--rdap-server", ".com=https://rdap.test/com/", "--no-whois-fallback", "--", "-x"},
              &options, &error))
        << error;
    EXPECT_EQ(options.suffixes, (std::vector<std::string>{".com", ".net"}));
    EXPECT_EQ(options.files, std::vector<std::string>{"words.txt"});
    EXPECT_EQ(options.format, OutputFormat::Csv);
    EXPECT_TRUE(options.freeOnly);
    EXPECT_EQ(options.engine.offlineRegistry, "reg.txt");
    EXPECT_FALSE(options.engine.dns);
    EXPECT_EQ(options.engine.cacheFile, "/tmp/c.db");
    EXPECT_EQ(options.engine.rdapBootstrapFile, "/tmp/b.json");
    EXPECT_EQ(options.engine.rdapServers, std::vector<std::string>{".com=https://rdap.test/com/"});
    // No --no-rdap was given, so the RDAP layer stays on even though its bootstrap file and a
    // server were set.
    EXPECT_TRUE(options.engine.rdap);
    EXPECT_FALSE(options.engine.whoisFallback);
    EXPECT_EQ(options.names, std::vector<std::string>{"-x"});
}

// One refused command line: mentions is a substring the error message must contain, so a test
// fails if the message stops naming the wrong word or option.
struct BadCase {
    const char* label;
    std::vector<const char*> args;
    const char* mentions;  // the error names what is wrong
};

class BadUsageTest : public ::testing::TestWithParam<BadCase> {};

// Both halves are checked: the parse must return false, and the error must contain the case's
// substring.
TEST_P(BadUsageTest, IsRefusedWithWhy) {
    CheckOptions options;
    std::string error;
    EXPECT_FALSE(Parse(GetParam().args, &options, &error));
    EXPECT_NE(error.find(GetParam().mentions), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Usage, BadUsageTest,
    ::testing::Values(
        BadCase{"UnknownSuffix", {"--tld", "com,notatld"}, "notatld"},
        BadCase{"PrivateSuffix", {"--tld", "us.com"}, "us.com is not a registry suffix"},
        BadCase{"EmptySuffix", {"--tld", "com,,net"}, "--tld"},
        BadCase{"UnknownFormat", {"--format", "xml"}, "xml"},
        BadCase{"FormatWithoutValue", {"--format"}, "--format"},
        BadCase{"FileWithoutName", {"-f", ""}, "-f"},
        BadCase{"UnknownOption", {"--colour"}, "--colour"},
        BadCase{"SwitchWithValue", {"--free=yes"}, "--free"},
        BadCase{"EngineOptionChecked", {"--dns-server", "com"}, "--dns-server"},
        BadCase{"BootstrapWithoutName", {"--rdap-bootstrap="}, "--rdap-bootstrap"},
        BadCase{
            "PlainHttpOffLoopback", {"--rdap-server", "com=http://example.com/"}, "--rdap-server"},
        BadCase{"BootstrapUrlInClearOffLoopback",
                {"--rdap-bootstrap-url", "http://data.iana.example/dns.json"},
                "--rdap-bootstrap-url: expected an https:// URL"},
        BadCase{"ReferralWithoutPort",
                {"--whois-referral", "[::1"},
                "--whois-referral: expected HOST[:PORT]"},
        BadCase{"PlainHttpToALoopbackLookalike",
                {"--rdap-server", "com=http://127.example.net/"},
                "--rdap-server"}),
    [](const auto& info) { return std::string(info.param.label); });

// A single-valued option given twice, or two options that contradict each
// other, would otherwise leave one of them silently unheeded.
struct RuleCase {
    // Used as the generated test's name, so each label must be unique and a valid test identifier.
    const char* label;
    std::vector<const char*> args;
    std::vector<std::string> mentions;  // the parts of the message; empty: accepted
};

class OptionRuleTest : public ::testing::TestWithParam<RuleCase> {};

// The parse must succeed exactly when mentions is empty; otherwise every listed part must appear
// in the one error message, for example both quoted values for CacheTwice, 'f.db' and 'g.db'.
TEST_P(OptionRuleTest, RefusesWhatCannotAllBeMeant) {
    CheckOptions options;
    std::string error;
    const RuleCase& c = GetParam();
    EXPECT_EQ(Parse(c.args, &options, &error), c.mentions.empty()) << error;
    for (const std::string& part : c.mentions) {
        EXPECT_NE(error.find(part), std::string::npos) << "'" << part << "' in: " << error;
    }
}

// AbbreviatedOption shows that prefixes are not matched, so "--fre" is unknown rather than read as
// --free.
INSTANTIATE_TEST_SUITE_P(
    Rules, OptionRuleTest,
    ::testing::Values(
        RuleCase{"OfflineTwice",
                 {"--offline", "a.txt", "--offline", "b.txt"},
                 {"--offline 'a.txt' and --offline 'b.txt'", "given twice"}},
        RuleCase{"OfflineUnderBothNames",
                 {"--registry=a.txt", "abc", "--offline", "b.txt"},
                 {"--registry 'a.txt' and --offline 'b.txt'"}},
        RuleCase{"CacheTwice", {"--cache", "f.db", "--cache", "g.db"}, {"'f.db'", "'g.db'"}},
        RuleCase{"FormatTwice",
                 {"--format", "csv", "--format=json"},
                 {"--format 'csv' and --format 'json'"}},
        RuleCase{"SameFormatTwice", {"--format", "csv", "--format", "csv"}, {"given twice"}},
        RuleCase{"WorkersTwice", {"--workers", "2", "--workers", "8"}, {"'2'", "'8'"}},
        RuleCase{"CacheThenNoCache",
                 {"--cache", "f.db", "--no-cache"},
                 {"--cache 'f.db' and --no-cache", "contradict"}},
        RuleCase{"NoCacheThenCache",
                 {"--no-cache", "abc", "--cache=f.db"},
                 {"--no-cache and --cache 'f.db'", "contradict"}},
        RuleCase{"ReferralTwice",
                 {"--whois-referral", "127.0.0.1:4343", "--whois-referral=[::1]:4343"},
                 {"--whois-referral '127.0.0.1:4343' and --whois-referral '[::1]:4343'"}},
        RuleCase{"ReferralAndNoReferral",
                 {"--no-whois-referral", "--whois-referral", "127.0.0.1:4343"},
                 {"--no-whois-referral and --whois-referral '127.0.0.1:4343'", "contradict"}},
        RuleCase{
            "BootstrapFileAndUrl",
            {"--rdap-bootstrap-url", "https://rdap.test/dns.json", "--rdap-bootstrap", "b.json"},
            {"--rdap-bootstrap-url 'https://rdap.test/dns.json' and --rdap-bootstrap "
             "'b.json'",
             "contradict"}},
        RuleCase{"BootstrapUrlTwice",
                 {"--rdap-bootstrap-url", "https://a.test/dns.json", "--rdap-bootstrap-url",
                  "https://b.test/dns.json"},
                 {"given twice"}},
        RuleCase{"AbbreviatedOption", {"--fre"}, {"unknown argument '--fre'"}},
        // Accepted: switches and lists repeat; a layer's server beside the
        // switch that turns the layer off changes nothing, and --live (what the
        // window passes) beside --offline neither.
        RuleCase{"SwitchesRepeat", {"--no-dns", "--no-dns", "--free", "-v", "--verbose"}, {}},
        RuleCase{"FilesAddUp", {"-f", "a.txt", "--file", "b.txt", "-fc.txt"}, {}},
        RuleCase{"ServerOfASwitchedOffLayer",
                 {"--rdap-server", "com=https://rdap.test/", "--no-rdap"},
                 {}},
        RuleCase{"LiveAndOffline", {"--live", "--offline", "a.txt"}, {}}),
    [](const auto& info) { return std::string(info.param.label); });

// Plain http is accepted for a loopback bootstrap URL, unlike the refused cases above;
// "[::1]:4343" is split into host "::1" without brackets and port 4343, and --rdap-bootstrap-url
// is recorded as the first live-only option even though --offline is absent.
TEST(CheckOptions, BootstrapUrlAndReferralServerAreKept) {
    CheckOptions options;
    std::string error;
    ASSERT_TRUE(Parse({"--rdap-bootstrap-url=http://127.0.0.1:8080/dns.json", "--whois-referral",
                       "[::1]:4343", "abc"},
                      &options, &error))
        << error;
    EXPECT_EQ(options.engine.rdapBootstrapUrl, "http://127.0.0.1:8080/dns.json");
    ASSERT_TRUE(options.engine.whoisReferral.has_value());
    EXPECT_EQ(options.engine.whoisReferral->host, "::1");
    EXPECT_EQ(options.engine.whoisReferral->port, 4343);
    EXPECT_TRUE(options.engine.whoisReferrals);
    EXPECT_EQ(options.engine.firstLiveOption, "--rdap-bootstrap-url");

    // --no-whois-referral switches referrals off and leaves no referral server set.
    CheckOptions off;
    ASSERT_TRUE(Parse({"--no-whois-referral"}, &off, &error)) << error;
    EXPECT_FALSE(off.engine.whoisReferrals);
    EXPECT_FALSE(off.engine.whoisReferral.has_value());
}

// Repeated --tld lists add up in order of first appearance, with duplicates dropped: "com" given
// again is not added twice, and ".ORG" is lowercased to ".org"; the name "abc" between them is
// still collected.
TEST(CheckOptions, TldGivenAgainAddsItsSuffixes) {
    CheckOptions options;
    std::string error;
    ASSERT_TRUE(
        Parse({"--tld", "com,net", "abc", "--tld=.ORG,com", "--tld", ".cn"}, &options, &error))
        << error;
    EXPECT_EQ(options.suffixes, (std::vector<std::string>{".com", ".net", ".org", ".cn"}));
    EXPECT_EQ(options.names, std::vector<std::string>{"abc"});
    // A bad list among good ones is still refused, named once.
    CheckOptions bad;
    // The failing list's message is prefixed with "--tld: " once, and names the bad suffix, so it
    // contains "--tld: notatld" but never "--tld: --tld".
    EXPECT_FALSE(Parse({"--tld", "com", "--tld", "com,notatld"}, &bad, &error));
    EXPECT_EQ(error.find("--tld: --tld"), std::string::npos) << error;
    EXPECT_NE(error.find("--tld: notatld"), std::string::npos) << error;
}

// With --offline nobody is asked, so an option only live mode reads changes
// nothing; the first one is kept for the program to say so.
TEST(CheckOptions, NotesTheFirstLiveOnlyOption) {
    // Each pair holds the arguments and the expected firstLiveOption; in the second case the
    // live-only option comes before --offline and is still noted, and the third expects an empty
    // string.
    const std::vector<std::pair<std::vector<const char*>, std::string>> cases{
        {{"--offline", "r.txt", "--no-dns", "--cache", "c.db"}, "--no-dns"},
        {{"--whois-retries", "3", "--offline", "r.txt"}, "--whois-retries"},
        {{"--offline", "r.txt", "--workers", "4", "--page-timeout-ms", "10", "--live"}, ""},
    };
    // A fresh CheckOptions for each case, so a value recorded by an earlier case cannot carry over
    // into the next.
    for (const auto& [args, first] : cases) {
        CheckOptions options;
        std::string error;
        ASSERT_TRUE(Parse(args, &options, &error)) << error;
        EXPECT_EQ(options.engine.firstLiveOption, first);
    }
}

// The usage text must list each exit code the programs document.
TEST(CheckOptions, HelpDocumentsTheExitCodes) {
    std::string help = CheckUsage();
    // The two leading spaces and the trailing space keep 0, 1 and 2 from matching digits inside
    // other numbers or words, while 130 is looked up as it stands.
    for (const char* code : {"  0 ", "  1 ", "  2 ", "130"}) {
        EXPECT_NE(help.find(code), std::string::npos) << code;
    }
}

}  // namespace
}  // namespace vorquel::cli
