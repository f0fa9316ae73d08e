/*
 * Adapts the availability engine to the check service. Check converts the GBK name to UTF-8 and
 * submits one query per suffix as a single batch, with a deadline of pageTimeout from the call,
 * then blocks on the ticket. When a log is set, each decided domain is written through
 * DecisionLogLine, whose text fields pass through EscapeForLog.
 */
#include "service/engine_source.h"

#include <cstdio>

#include "runtime/gbk.h"

namespace vorquel::checkd {

using availability::Decision;
using availability::DomainQuery;
using availability::Engine;

std::string EscapeForLog(std::string_view text) {
    std::string out;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        // Control bytes, DEL, every byte from 0x80 up, the quote and the backslash each become
        // four characters, so byte 0x0A becomes \x0A, and a multibyte UTF-8 character becomes one
        // escape per byte.
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

std::string DecisionLogLine(const Decision& d) {
    const availability::Evidence& e = d.evidence;
    // The ASCII form of the domain is preferred, and the domain as queried is logged only when
    // that form is empty.
    return "  domain=\"" + EscapeForLog(d.asciiDomain.empty() ? d.domain : d.asciiDomain) +
           "\" verdict=" + std::string(availability::VerdictName(e.verdict)) +
           " layer=" + std::string(availability::LayerName(e.layer)) + " reason=\"" +
           EscapeForLog(availability::ReasonWords(e)) + "\" status=\"" + EscapeForLog(e.detail) +
           "\"";
}

EngineSource::EngineSource(Engine& engine, std::chrono::milliseconds pageTimeout, Log log)
    : engine_(engine), pageTimeout_(pageTimeout), log_(std::move(log)) {}

FormAnswers EngineSource::Check(std::string_view name, const std::vector<std::string>& suffixes) {
    std::string utf8 = GbkToUtf8(name);
    std::vector<DomainQuery> queries;
    queries.reserve(suffixes.size());
    for (const std::string& suffix : suffixes) {
        queries.push_back({utf8, suffix});
    }
    Engine::BatchOptions options;
    options.deadline = availability::Clock::now() + pageTimeout_;
    if (log_) {
        options.onDecided = [this](const Decision& d) { log_(DecisionLogLine(d)); };
    }
    FormAnswers out;
    Engine::Ticket ticket = engine_.TrySubmit(std::move(queries), std::move(options));
    // An empty ticket means the engine turned the batch away, so the reply carries the engine's
    // retry delay and no answers.
    if (!ticket) {
        out.busyRetryAfter = engine_.BusyRetryAfter();
        return out;
    }
    for (Decision& d : ticket.Wait()) {
        out.answers.push_back(std::move(d.evidence));
    }
    return out;
}

}  // namespace vorquel::checkd
