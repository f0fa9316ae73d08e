// vorquel-check with names from patterns (--gen), its counting (--count,
// --yes), and lists of any length read as the checks go, on a sample registry
// of the test's own (--offline).
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "tests/cli/check_process.h"

namespace vorquel::cli::testing {
namespace {

using namespace std::chrono_literals;

// Taken in this test world; every other valid domain is free.
const char kRegistry[] = "ab.com\nzz.com\nbab.net\n";

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        lines.push_back(text.substr(start, nl - start));
    }
    return lines;
}

class GenProgram : public ::testing::Test {
  protected:
    std::vector<std::string> Offline(std::vector<std::string> more) const {
        std::vector<std::string> args = {"--offline", registry_};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    TempFolder folder_;
    std::string registry_ = folder_.Write("registry.txt", kRegistry);
};

// A generated run parsed back: every name in odometer order under each
// suffix, each decided from the registry.
TEST_F(GenProgram, GeneratedNamesAreCheckedInOrderAndParsedBack) {
    CheckExit run =
        RunCheck({Offline({"--gen", "{L}{L}", "--tld", "com,net", "--format", "jsonl"})});
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.code, 0) << run.err;
    std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 26u * 26u * 2u);
    std::size_t taken = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        nlohmann::json row = nlohmann::json::parse(lines[i]);
        std::string name = {static_cast<char>('a' + i / 2 / 26),
                            static_cast<char>('a' + i / 2 % 26)};
        std::string domain = name + (i % 2 == 0 ? ".com" : ".net");
        ASSERT_EQ(row.at("domain"), domain) << i;
        bool registered = domain == "ab.com" || domain == "zz.com";
        EXPECT_EQ(row.at("verdict"), registered ? "taken" : "free") << domain;
        EXPECT_EQ(row.at("source"), "offline");
        taken += registered ? 1 : 0;
    }
    EXPECT_EQ(taken, 2u);
    EXPECT_NE(run.err.find("676 names, 1352 domains"), std::string::npos)
        << "told before checking: " << run.err;
}

// Patterns follow the arguments and the lists; names a pattern spells that
// are no valid label are counted, not listed.
TEST_F(GenProgram, PatternsComeAfterNamesAndListsAndInvalidOnesAreOnlyCounted) {
    std::string words = folder_.Write("words.txt", "ba\n");
    CheckExit run = RunCheck(
        {Offline({"--tld", "net", "first", "-f", "-", "-f", words, "--gen", "{b|-}{a|-}b"}),
         "fromstdin\n"});
    ASSERT_TRUE(run.exited) << run.err;
    std::vector<std::string> domains;
    for (const std::string& line : Lines(run.out)) {
        domains.push_back(line.substr(0, line.find('\t')));
    }
    EXPECT_EQ(domains, (std::vector<std::string>{"first.net", "fromstdin.net", "ba.net", "bab.net",
                                                 "b-b.net"}));
    EXPECT_NE(run.err.find("2 names the patterns spell"), std::string::npos) << run.err;
    EXPECT_EQ(run.code, 0) << run.err;
}

TEST_F(GenProgram, CountSaysHowManyAndChecksNothing) {
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::string says;
    };
    std::string words = folder_.Write("words.txt", "one\ntwo\n# not a name\nthree.com\n");
    const Case cases[] = {
        {{"--gen", "{L}{L}{L}", "--tld", "com"}, "", "17576 names, 17576 domains\n"},
        {{"--gen", "{P}{P}", "--tld", "cn"}, "", "168100 names, 1344800 domains\n"},
        {{"--gen", "{L}{L}{L}{L}{L}{L}{L}{L}", "--tld", "com,net"},
         "",
         "208827064576 names, 417654129152 domains\n"},
        {{"--tld", "com,net", "abc", "x.org", "-f", words}, "", "5 names, 8 domains\n"},
        {{"--tld", "com,net", "-f", "-", "--gen", "{D}"}, "a\nb\n", "12 names, 24 domains\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = Offline(c.args);
        args.push_back("--count");
        CheckExit run = RunCheck({args, c.input});
        ASSERT_TRUE(run.exited) << run.err;
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(run.out, c.says) << c.args.front();
    }
}

// Over a million domains needs --yes; with it the run starts at once and
// writes results while the names are still being generated.
TEST_F(GenProgram, AMillionDomainsNeedYes) {
    std::vector<std::string> big = {"--gen", "{L}{L}{L}{L}", "--tld", "com,net,org"};  // 1370928
    CheckExit refused = RunCheck({Offline(big)});
    ASSERT_TRUE(refused.exited);
    EXPECT_EQ(refused.code, 2);
    EXPECT_TRUE(refused.out.empty()) << "nothing checked";
    EXPECT_NE(refused.err.find("1370928 domains"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("--yes"), std::string::npos) << refused.err;

    std::vector<std::string> agreed = Offline(big);
    agreed.push_back("--yes");
    CheckProcess check(CheckSetup{agreed});
    ASSERT_TRUE(check.Started());
    ASSERT_TRUE(check.AwaitLines(3, Clock::now() + 30s)) << check.OutSoFar();
    EXPECT_EQ(check.OutSoFar().substr(0, 8), "aaaa.com");
    check.Signal(SIGINT);
    CheckExit run = check.Finish(Clock::now() + 30s);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.code, 130) << run.err;
}

TEST_F(GenProgram, ABadPatternIsBadUsageAndPointsAtTheFault) {
    CheckExit run = RunCheck({Offline({"--gen", "ab{Q}", "--tld", "com"})});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.code, 2);
    EXPECT_TRUE(run.out.empty());
    EXPECT_NE(run.err.find("--gen ab{Q}: unknown token {Q}"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("at column 3\n  ab{Q}\n    ^"), std::string::npos) << run.err;
}

// Standard input is read as the checks go: results come out while the pipe is
// still open, before the list has ended.
TEST_F(GenProgram, ResultsComeWhileStandardInputIsStillOpen) {
    for (const char* order : {"input", "done"}) {
        SCOPED_TRACE(order);
        CheckSetup setup{Offline({"--tld", "com", "--order", order}), "first\nsecond\n"};
        setup.keepInputOpen = true;
        CheckProcess check(setup);
        ASSERT_TRUE(check.Started());
        ASSERT_TRUE(check.AwaitLines(2, Clock::now() + 30s)) << check.OutSoFar();
        // With --order done the two rows may come in either order.
        std::vector<std::string> rows = Lines(check.OutSoFar());
        if (std::string(order) == "done")
            std::sort(rows.begin(), rows.end());
        EXPECT_EQ(rows, (std::vector<std::string>{"first.com\tfree\toffline\tnot listed",
                                                  "second.com\tfree\toffline\tnot listed"}));
        check.CloseInput();
        CheckExit run = check.Finish(Clock::now() + 30s);
        ASSERT_TRUE(run.exited);
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_NE(run.err.find("the names of standard input are counted as they are read"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(run.err.find("0 names"), std::string::npos) << run.err;
    }
}

}  // namespace
}  // namespace vorquel::cli::testing
