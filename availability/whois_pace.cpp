/*
 * Turns one WHOIS exchange into what the shared pacing board needs: the key its server is paced
 * under, and whether the exchange should slow that server. StatusOfExchange is applied first, and
 * PaceOfFailure is consulted only for exchanges that brought no answer.
 */
#include "availability/whois_pace.h"

#include "availability/pacing/pacing_table.h"

namespace vorquel::availability {

std::string WhoisPacingKey(const WhoisEndpoint& endpoint) {
    // Port 43 is left out of the key, while "host:4343" is paced apart from "host".
    return PacingKey(
        PacingProtocol::Whois,
        endpoint.port == 43 ? endpoint.host : endpoint.host + ":" + std::to_string(endpoint.port));
}

WhoisStatus StatusOfExchange(const WhoisReply& reply) {
    if (reply.status == WhoisStatus::Answered && reply.answer.empty()) {
        return WhoisStatus::Reset;
    }
    return reply.status;
}

PacingOutcome PaceOfFailure(WhoisStatus status, const std::stop_token& stop) {
    if (stop.stop_requested()) {
        return PacingOutcome::Neutral;
    }
    switch (status) {
        case WhoisStatus::TimedOut:
        case WhoisStatus::Reset:
            return PacingOutcome::TimedOut;
        case WhoisStatus::Answered:
        case WhoisStatus::Refused:
        case WhoisStatus::TooLong:
            break;
    }
    return PacingOutcome::Neutral;
}

}  // namespace vorquel::availability
