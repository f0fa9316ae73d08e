// What the check service decides for each domain of a form, and the seam
// between the page it writes and where the answers come from (the engine, or
// a source a test controls).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "availability/evidence.h"

namespace vorquel::checkd {

using availability::Evidence;
using availability::Verdict;

struct FormAnswers {
    // One per suffix, in the form's order.
    std::vector<Evidence> answers;
    // Set when the source is saturated and took nothing: the form is answered
    // 503 with this Retry-After.
    std::optional<std::chrono::seconds> busyRetryAfter;
};

class AvailabilitySource {
  public:
    virtual ~AvailabilitySource() = default;
    // name: the second-level name exactly as the form carried it, in GBK bytes;
    // already accepted by the label validator.
    // suffixes: the ticked suffixes in form order, each with its leading dot (".com", ".com.cn").
    // Safe to call from several threads.
    virtual FormAnswers Check(std::string_view name, const std::vector<std::string>& suffixes) = 0;
};

// Answers with bare verdicts and no reasons, for sources that have none.
FormAnswers VerdictsOnly(const std::vector<Verdict>& verdicts);

}  // namespace vorquel::checkd
