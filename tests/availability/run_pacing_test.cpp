// Where a run keeps the rates it learned: in the cache folder beside the
// answers when the cache is on, so that the next run starts near them; with
// --no-cache, or with endpoints of its own, nowhere, and the next run starts cold.
#include "availability/run_pacing.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

namespace vorquel::availability {
namespace {

constexpr const char* kVerisign = "rdap:rdap.verisign.com";

struct KeepCase {
    const char* label;
    bool cache;
    bool ownEndpoint;
    bool kept;
};

void PrintTo(const KeepCase& c, std::ostream* out) {
    *out << c.label;
}

class RunPacingKeeps : public ::testing::TestWithParam<KeepCase> {
  protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("vorquel-run-pacing-" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    EngineOptions Options() const {
        EngineOptions options;
        options.cache = GetParam().cache;
        options.cacheFile = (folder_ / "answers.sqlite").string();
        if (GetParam().ownEndpoint) {
            options.rdapServers = {".com=http://127.0.0.1:8080/"};
        }
        return options;
    }

    // The rate the run's board starts the server at.
    static double StartRate(RunPacing& pacing) {
        EXPECT_TRUE(pacing.board->NextStart(kVerisign));  // the server's rule is made here
        return pacing.board->RateOf(kVerisign);
    }

    std::filesystem::path folder_;
};

TEST_P(RunPacingKeeps, TheLearnedRatesOnlyBesideTheCache) {
    const KeepCase& c = GetParam();
    std::string error;
    std::optional<RunPacing> first = MakeRunPacing(Options(), &error);
    ASSERT_TRUE(first) << error;
    const double cold = StartRate(*first);
    // The server refuses the first query: the run learns a lower rate.
    const auto now = PacingBoard::Clock::now();
    ASSERT_TRUE(first->board->TryStart(kVerisign, now));
    first->board->Finish(kVerisign, now, PacingOutcome::RateLimited);
    const double learned = first->board->RateOf(kVerisign);
    ASSERT_LT(learned, cold);
    first.reset();  // the run ends: what it learned is kept, or not

    EXPECT_EQ(std::filesystem::exists(folder_ / kLearnedRatesFileName), c.kept);
    EXPECT_EQ(LearnedRatesFile(Options()).empty(), !c.kept);
    std::optional<RunPacing> next = MakeRunPacing(Options(), &error);
    ASSERT_TRUE(next) << error;
    EXPECT_DOUBLE_EQ(StartRate(*next), c.kept ? learned : cold);
}

INSTANTIATE_TEST_SUITE_P(Cases, RunPacingKeeps,
                         ::testing::Values(KeepCase{"CacheOn", true, false, true},
                                           KeepCase{"NoCache", false, false, false},
                                           KeepCase{"OwnEndpoints", true, true, false}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace vorquel::availability
