// One WHOIS exchange over TCP (RFC 3912): connect, send the query line ended
// by CRLF, read the answer until the server closes the connection.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include "availability/whois_address_book.h"

namespace vorquel::availability {

struct WhoisEndpoint {
    std::string host;
    std::uint16_t port = 43;

    friend bool operator==(const WhoisEndpoint&, const WhoisEndpoint&) = default;
};

enum class WhoisStatus {
    Answered,  // the server sent its answer and closed the connection
    Refused,   // nothing listens there (or the name does not resolve)
    TimedOut,  // no connection, or no complete answer, before the deadline
    Reset,     // the connection broke before the answer was complete
    TooLong,   // the answer went past the size cap; it is cut there
};

// A short English name of the status, for logs and details.
std::string_view WhoisStatusName(WhoisStatus status);

struct WhoisReply {
    WhoisStatus status = WhoisStatus::TimedOut;
    std::string answer;  // the bytes received, also when incomplete
};

inline constexpr std::size_t kWhoisAnswerCap = 64 * 1024;

// Blocks the calling thread until the exchange ends, the deadline passes or
// stop is requested (seen within 50 ms, also while the name is resolved; the
// reply is then TimedOut). The host's addresses come from addressBook, which
// resolves each name once for a few minutes; each address is tried in turn.
WhoisReply QueryWhois(const WhoisEndpoint& endpoint, std::string_view query,
                      std::chrono::steady_clock::time_point deadline, std::stop_token stop = {},
                      std::size_t answerCap = kWhoisAnswerCap,
                      WhoisAddressBook& addressBook = WhoisAddressBook::Shared());

}  // namespace vorquel::availability
