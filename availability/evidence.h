// What one layer of the availability engine learned about one domain.
//
// The layers are asked strongest-evidence-first, fastest first: the cache,
// DNS delegation, RDAP, WHOIS. Only a registry's own "not registered" may
// ever give Free; everything a layer cannot prove is Unknown and passes the
// domain on to the next layer.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "availability/reason.h"

namespace vorquel::availability {

using Clock = std::chrono::steady_clock;

enum class Verdict { Free, Taken, Unknown };

// Where a decision came from.
enum class Layer { Cache, Dns, Rdap, Whois, Offline, None };

struct Evidence {
    Verdict verdict = Verdict::Unknown;
    Layer layer = Layer::None;
    // Why, for people: shown on the page and in the command line's table
    // (see ReasonWords). subject: the server or suffix the reason names.
    Reason reason = Reason::None;
    std::string subject;
    // For the log: what the registry said (HTTP status and RDAP status values,
    // the DNS response code, the WHOIS line that matched).
    std::string detail;
    // A rate-limit answer's requested wait, when the server named one.
    std::optional<Clock::duration> retryAfter;
    // A passing failure (a time-out, a refusal, a broken connection) with
    // tries left: worth asking again after this long. Only from a layer whose
    // caller schedules the tries itself (WhoisLayer::Try).
    std::optional<Clock::duration> askAgainIn;
    // The server could not be reached at all (refused, unresolvable, no route):
    // the engine may then fall back to another protocol for the same registry.
    bool serverUnreachable = false;
};

// Unknown from a layer, with its few words for people, what the server said,
// and whether the server could not be reached at all.
Evidence UnknownEvidence(Layer layer, Reason reason, std::string detail = {},
                         bool unreachable = false);

// The evidence's reason in English words (ReasonWords with its subject).
std::string ReasonWords(const Evidence& evidence);

// Lower-case names for logs and machine output: "free", "taken", "unknown";
// "cache", "dns", "rdap", "whois", "offline", "none".
std::string_view VerdictName(Verdict v);
std::string_view LayerName(Layer l);

}  // namespace vorquel::availability
