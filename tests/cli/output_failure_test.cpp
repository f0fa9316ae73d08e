// What vorquel-check does when its results cannot be written: a full disk, a
// closed standard output. A script must be able to tell that from a run that
// went well: exit status 3, and a message that says why. (A reader that went
// away is in cli_live_test: there the registry's side shows that it stops.)
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/check_process.h"

namespace vorquel::cli::testing {
namespace {

struct OutputCase {
    const char* name;
    CheckSetup::Output out;
    bool help;  // --help instead of a check
};

std::string Describe(const ::testing::TestParamInfo<OutputCase>& info) {
    return info.param.name;
}

class OutputFailure : public ::testing::TestWithParam<OutputCase> {};

TEST_P(OutputFailure, EndsWithExitStatusThreeAndSaysWhy) {
    const OutputCase& c = GetParam();
    std::vector<std::string> args;
    if (c.help) {
        args = {"--help"};
    } else {
        args = {"--offline", SampleRegistryPath(), "--format", "text", "example", "vorquel"};
    }
    CheckSetup setup(args);
    setup.output = c.out;
    CheckProcess check(setup);
    ASSERT_TRUE(check.Started());
    CheckExit ended = check.Finish(Clock::now() + std::chrono::seconds(60));
    ASSERT_TRUE(ended.exited) << "still running or killed; stderr: " << ended.err;
    EXPECT_EQ(ended.code, 3) << ended.err;
    EXPECT_NE(ended.err.find("vorquel-check:"), std::string::npos) << "says why: " << ended.err;
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, OutputFailure,
    ::testing::Values(OutputCase{"DiskFull", CheckSetup::Output::DevFull, false},
                      OutputCase{"StdoutClosed", CheckSetup::Output::Closed, false},
                      OutputCase{"HelpDiskFull", CheckSetup::Output::DevFull, true},
                      OutputCase{"HelpStdoutClosed", CheckSetup::Output::Closed, true}),
    Describe);

}  // namespace
}  // namespace vorquel::cli::testing
