/*
 * Builds Unknown evidence for a layer, and turns verdicts and layers into the lower-case names
 * used in logs and machine output.
 */
#include "availability/evidence.h"

namespace vorquel::availability {

// The subject stays empty, and retryAfter and askAgainIn stay unset.
Evidence UnknownEvidence(Layer layer, Reason reason, std::string detail, bool unreachable) {
    Evidence e;
    e.verdict = Verdict::Unknown;
    e.layer = layer;
    e.reason = reason;
    e.detail = std::move(detail);
    e.serverUnreachable = unreachable;
    return e;
}

std::string ReasonWords(const Evidence& evidence) {
    return ReasonWords(evidence.reason, evidence.subject);
}

// Unknown breaks out to the shared return, so any value that matches no case also comes out as
// "unknown". LayerName does the same with "none".
std::string_view VerdictName(Verdict v) {
    switch (v) {
        case Verdict::Free:
            return "free";
        case Verdict::Taken:
            return "taken";
        case Verdict::Unknown:
            break;
    }
    return "unknown";
}

std::string_view LayerName(Layer l) {
    switch (l) {
        case Layer::Cache:
            return "cache";
        case Layer::Dns:
            return "dns";
        case Layer::Rdap:
            return "rdap";
        case Layer::Whois:
            return "whois";
        case Layer::Offline:
            return "offline";
        case Layer::None:
            break;
    }
    return "none";
}

}  // namespace vorquel::availability
