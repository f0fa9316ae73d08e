#include "availability/whois_layer.h"

#include <algorithm>

namespace vorquel::availability {
namespace {

constexpr std::string_view kTimedOutReason = "timed out";

// A few words for people from the pattern that decided, for the page and
// the command line; the pattern itself goes to the log.
std::string ReasonFor(Verdict verdict, const std::string& matched) {
    switch (verdict) {
        case Verdict::Free:
            return "not found";
        case Verdict::Taken: {
            bool reserved = matched.find("reserved") != std::string::npos ||
                            matched.find("prohibited") != std::string::npos ||
                            matched.find("can not be registered") != std::string::npos;
            return reserved ? "reserved" : "registered";
        }
        case Verdict::Unknown:
            break;
    }
    if (matched.empty()) {
        return "unreadable answer";
    }
    bool down = matched.find("down") != std::string::npos;
    return down ? "registry unavailable" : "rate limited";
}

const char* StatusName(WhoisStatus status) {
    switch (status) {
        case WhoisStatus::Answered:
            return "answered";
        case WhoisStatus::Refused:
            return "refused";
        case WhoisStatus::TimedOut:
            return "timed out";
        case WhoisStatus::Reset:
            return "reset";
        case WhoisStatus::TooLong:
            return "answer too long";
    }
    return "?";
}

}  // namespace

WhoisLayer::WhoisLayer(WhoisDirectory directory, WhoisTuning tuning)
    : directory_(std::move(directory)), tuning_(tuning) {}

bool WhoisLayer::Covers(std::string_view suffix) const {
    return directory_.bySuffix.find(suffix) != directory_.bySuffix.end();
}

Evidence WhoisLayer::Check(std::string_view asciiDomain, std::string_view unicodeDomain,
                           std::string_view suffix, Clock::time_point deadline,
                           std::stop_token stop) {
    Evidence e;
    e.layer = Layer::Whois;
    auto found = directory_.bySuffix.find(suffix);
    if (found == directory_.bySuffix.end()) {
        e.reason = "no WHOIS server";
        return e;
    }
    const WhoisServer& server = found->second;
    ServerGate& gate = GateOf(server.endpoint);
    auto interval = tuning_.interval.value_or(server.interval);
    std::string query = QueryLine(server, asciiDomain);
    auto notBefore = Clock::now();
    WhoisStatus last = WhoisStatus::TimedOut;
    bool everConnected = false;
    for (int attempt = 0; attempt <= tuning_.retries; ++attempt) {
        if (!gate.Enter(notBefore, deadline, stop)) {
            break;
        }
        auto queryDeadline = std::min(Clock::now() + tuning_.queryTimeout, deadline);
        WhoisReply reply = QueryWhois(server.endpoint, query, queryDeadline, stop);
        gate.Leave(interval);
        if (reply.status == WhoisStatus::Answered && reply.answer.empty()) {
            // A server that closes without a word is refusing, as some do under load.
            reply.status = WhoisStatus::Reset;
        }
        last = reply.status;
        everConnected = everConnected || reply.status != WhoisStatus::Refused;
        if (reply.status == WhoisStatus::Answered) {
            std::string matched;
            e.verdict = ClassifyAnswer(server, reply.answer, asciiDomain, unicodeDomain, &matched);
            e.reason = ReasonFor(e.verdict, matched);
            e.detail = server.name + " " + (matched.empty() ? "no pattern matched" : matched);
            return e;
        }
        if (reply.status == WhoisStatus::TooLong || stop.stop_requested()) {
            break;
        }
        notBefore = Clock::now() + tuning_.retryBackoff * (1 << attempt);
    }
    e.verdict = Verdict::Unknown;
    e.serverUnreachable = !everConnected && last == WhoisStatus::Refused;
    switch (last) {
        case WhoisStatus::Refused:
            e.reason = "unreachable";
            break;
        case WhoisStatus::Reset:
            e.reason = "connection broken";
            break;
        case WhoisStatus::TooLong:
            e.reason = "unreadable answer";
            break;
        case WhoisStatus::Answered:
        case WhoisStatus::TimedOut:
            e.reason = std::string(kTimedOutReason);
            break;
    }
    e.detail = server.name + " " + StatusName(last);
    return e;
}

ServerGate& WhoisLayer::GateOf(const WhoisEndpoint& endpoint) {
    std::lock_guard lock(gatesMutex_);
    auto& gate = gates_[{endpoint.host, endpoint.port}];
    if (!gate) {
        gate = std::make_unique<ServerGate>();
    }
    return *gate;
}

}  // namespace vorquel::availability
