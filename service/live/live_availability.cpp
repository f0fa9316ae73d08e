/*
 * Answers a form by WHOIS. Check fills answers from the cache where it can and asks the rest
 * through Ask, one thread each. Before each try, Ask enters a per-server ServerGate from GateOf,
 * passing the form's deadline. It retries failures with doubling delays and caches what a server
 * answered.
 */
#include "service/live/live_availability.h"

#include <thread>

#include "service/live/query_name.h"

namespace vorquel::checkd {

using Clock = ServerGate::Clock;

LiveAvailability::LiveAvailability(WhoisDirectory directory, LiveTuning tuning,
                                   std::shared_ptr<AnswerCache> cache)
    : directory_(std::move(directory)), tuning_(tuning), cache_(std::move(cache)) {}

std::vector<Availability> LiveAvailability::Check(std::string_view name,
                                                  const std::vector<std::string>& suffixes) {
    auto deadline = Clock::now() + tuning_.pageTimeout;
    // Every suffix starts Unknown, so a suffix without a server in the directory, or one left
    // undecided, stays Unknown.
    std::vector<Availability> answers(suffixes.size(), Availability::Unknown);
    std::optional<QueryLabel> label = ToQueryLabel(name);
    if (!label) {
        return answers;  // not a valid label: no query, listed as unchecked
    }
    struct Pending {
        std::size_t index;
        const WhoisServer* server;
        std::string domain;
        std::string unicodeDomain;
    };
    std::vector<Pending> pending;
    for (std::size_t i = 0; i < suffixes.size(); ++i) {
        auto server = directory_.bySuffix.find(suffixes[i]);
        if (server == directory_.bySuffix.end()) {
            continue;
        }
        std::string domain = label->ascii + suffixes[i];
        if (std::optional<Availability> known = cache_->Get(domain)) {
            answers[i] = *known;
            continue;
        }
        std::string unicodeDomain = label->unicode.empty() ? "" : label->unicode + suffixes[i];
        pending.push_back({i, &server->second, std::move(domain), std::move(unicodeDomain)});
    }
    auto ask = [&](const Pending& p) {
        answers[p.index] = Ask(*p.server, p.domain, p.unicodeDomain, deadline);
    };
    // A single pending domain is asked on the calling thread; with none pending, the block below
    // starts no thread.
    if (pending.size() == 1) {
        ask(pending.front());
        return answers;
    }
    {
        // Each thread ends by the deadline: every wait inside Ask is bounded by it.
        std::vector<std::jthread> threads;
        threads.reserve(pending.size());
        for (const Pending& p : pending) {
            threads.emplace_back(ask, std::cref(p));
        }
    }
    // The jthreads are joined when the block closes, before answers is returned. Each thread
    // writes only its own index, and the Pending entries it references outlive it.
    return answers;
}

Availability LiveAvailability::Ask(const WhoisServer& server, const std::string& domain,
                                   const std::string& unicodeDomain, Clock::time_point deadline) {
    ServerGate& gate = GateOf(server.endpoint);
    auto interval = tuning_.interval.value_or(server.interval);
    std::string query = QueryLine(server, domain);
    auto notBefore = Clock::now();
    // With retries at 2 there are three tries. Failures after tries 0 and 1 push the next start
    // back by retryBackoff times 1 and then 2, which is 1000 and 2000 ms by default.
    for (int attempt = 0; attempt <= tuning_.retries; ++attempt) {
        if (!gate.Enter(notBefore, deadline)) {
            return Availability::Unknown;
        }
        auto queryDeadline = std::min(Clock::now() + tuning_.queryTimeout, deadline);
        WhoisReply reply = QueryWhois(server.endpoint, query, queryDeadline);
        // The gate is left after every query, whatever the outcome, with the interval to keep
        // before the next query.
        gate.Leave(interval);
        if (reply.status == WhoisStatus::Answered && reply.answer.empty()) {
            // A server that closes without a word is refusing, as some do under load.
            reply.status = WhoisStatus::Refused;
        }
        switch (reply.status) {
            case WhoisStatus::Answered: {
                Availability a = ClassifyAnswer(server, reply.answer, domain, unicodeDomain);
                cache_->Put(domain, a);
                return a;
            }
            // An answer that is too long is given up at once and not cached; only an answered
            // query reaches the cache.
            case WhoisStatus::TooLong:
                return Availability::Unknown;
            case WhoisStatus::Refused:
            case WhoisStatus::TimedOut:
            case WhoisStatus::Reset:
                notBefore = Clock::now() + tuning_.retryBackoff * (1 << attempt);
                break;
        }
    }
    return Availability::Unknown;
}

ServerGate& LiveAvailability::GateOf(const WhoisEndpoint& endpoint) {
    std::lock_guard lock(gatesMutex_);
    // Gates are created on first use and keyed by host and port, so suffixes sharing a server
    // share one gate. Nothing here erases them, so the reference stays usable after the lock is
    // released.
    auto& gate = gates_[{endpoint.host, endpoint.port}];
    if (!gate) {
        gate = std::make_unique<ServerGate>();
    }
    return *gate;
}

}  // namespace vorquel::checkd
