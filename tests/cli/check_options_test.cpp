// The command line's own options, and the engine's taken by the shared parser.
#include "cli/check_options.h"

#include <gtest/gtest.h>

namespace vorquel::cli {
namespace {

bool Parse(std::vector<const char*> args, CheckOptions* options, std::string* error) {
    args.insert(args.begin(), "vorquel-check");
    return ParseCheckOptions(static_cast<int>(args.size()), args.data(), options, error);
}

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
    EXPECT_TRUE(options.engine.rdap);
    EXPECT_FALSE(options.engine.whoisFallback);
    EXPECT_EQ(options.names, std::vector<std::string>{"-x"});
}

struct BadCase {
    const char* label;
    std::vector<const char*> args;
    const char* mentions;  // the error names what is wrong
};

class BadUsageTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadUsageTest, IsRefusedWithWhy) {
    CheckOptions options;
    std::string error;
    EXPECT_FALSE(Parse(GetParam().args, &options, &error));
    EXPECT_NE(error.find(GetParam().mentions), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Usage, BadUsageTest,
    ::testing::Values(BadCase{"UnknownSuffix", {"--tld", "com,info"}, "info"},
                      BadCase{"EmptySuffix", {"--tld", "com,,net"}, "--tld"},
                      BadCase{"UnknownFormat", {"--format", "xml"}, "xml"},
                      BadCase{"FormatWithoutValue", {"--format"}, "--format"},
                      BadCase{"FileWithoutName", {"-f", ""}, "-f"},
                      BadCase{"UnknownOption", {"--colour"}, "--colour"},
                      BadCase{"SwitchWithValue", {"--free=yes"}, "--free"},
                      BadCase{"EngineOptionChecked", {"--dns-server", "com"}, "--dns-server"},
                      BadCase{"BootstrapWithoutName", {"--rdap-bootstrap="}, "--rdap-bootstrap"},
                      BadCase{"PlainHttpOffLoopback",
                              {"--rdap-server", "com=http://example.com/"},
                              "--rdap-server"},
                      BadCase{"PlainHttpToALoopbackLookalike",
                              {"--rdap-server", "com=http://127.example.net/"},
                              "--rdap-server"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(CheckOptions, HelpDocumentsTheExitCodes) {
    std::string help = CheckUsage();
    for (const char* code : {"  0 ", "  1 ", "  2 ", "130"}) {
        EXPECT_NE(help.find(code), std::string::npos) << code;
    }
}

}  // namespace
}  // namespace vorquel::cli
