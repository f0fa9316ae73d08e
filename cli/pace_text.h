// Who holds a run up, in words: the registry servers the engine waits for,
// for the progress line and the summary at the end of a run.
#pragma once

#include <string>
#include <vector>

#include "availability/pacing/pacing_board.h"

namespace vorquel::cli {

// "waiting on rdap.example.com: 120 queued at 8.5/s" for the server with the
// most domains queued; empty when none waits.
std::string PaceHoldUp(const std::vector<availability::ServerPace>& report);

// One line per server asked: "rdap.example.com (RDAP): 480 answered, 6
// refused for the pace, 0 timed out; learned rate 38.5/s".
std::vector<std::string> PaceSummary(const std::vector<availability::ServerPace>& report);

}  // namespace vorquel::cli
