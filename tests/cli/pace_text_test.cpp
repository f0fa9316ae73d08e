// Who holds a run up, in words, from the engine's report of its servers.
#include "cli/pace_text.h"

#include <gtest/gtest.h>

namespace vorquel::cli {
namespace {

using availability::ServerPace;

// Fills only the fields these tests vary; any other ServerPace field keeps its default.
ServerPace Pace(const char* key, double rate, std::uint64_t answered, std::uint64_t refused,
                std::size_t waiting) {
    ServerPace pace;
    pace.key = key;
    pace.rate = rate;
    pace.answered = answered;
    pace.refused = refused;
    pace.waiting = waiting;
    return pace;
}

// The server with more waiting (120 against 3) is named without its protocol prefix, with its rate
// to two decimals. An empty list, or one where nobody waits, gives an empty string.
TEST(PaceText, TheServerWithTheMostQueuedHoldsTheRunUp) {
    EXPECT_EQ(PaceHoldUp({}), "");
    EXPECT_EQ(PaceHoldUp({Pace("rdap:rdap.example.com", 40, 10, 0, 0)}), "") << "none waits";
    EXPECT_EQ(PaceHoldUp({Pace("rdap:rdap.example.com", 38.46, 10, 0, 3),
                          Pace("whois:whois.example.cn", 1.5, 4, 1, 120)}),
              "waiting on whois.example.cn: 120 queued at 1.50/s");
}

// The second server answered and refused nothing, so it gets no line. The first server's 38.46/s
// rounds to 38.5/s, and its rdap key prefix becomes "(RDAP)".
TEST(PaceText, SummaryHasALinePerServerThatWasAsked) {
    EXPECT_EQ(PaceSummary({Pace("rdap:rdap.example.com", 38.46, 480, 6, 0),
                           Pace("whois:whois.example.cn:4343", 2, 0, 0, 5)}),
              (std::vector<std::string>{"rdap.example.com (RDAP): 480 answered, 6 refused for "
                                        "the pace, 0 timed out; learned rate 38.5/s"}));
}

}  // namespace
}  // namespace vorquel::cli
