// What a WHOIS exchange means for the pacing of its server, for every WHOIS
// server alike: the registries' and IANA's.
#pragma once

#include <stop_token>
#include <string>

#include "availability/pacing/pacing_rule.h"
#include "availability/whois_client.h"

namespace vorquel::availability {

// The key the server is paced under: its host, with the port when not 43.
std::string WhoisPacingKey(const WhoisEndpoint& endpoint);

// A server that closes without a word is refusing, as some do under load:
// such an exchange counts as a broken connection, not as an answer.
WhoisStatus StatusOfExchange(const WhoisReply& reply);

// What an exchange that brought no answer says of the pace: a server that
// stalls or drops the connection may be refusing for being asked too fast,
// so it slows down; a stop or an unreachable server says nothing.
PacingOutcome PaceOfFailure(WhoisStatus status, const std::stop_token& stop);

}  // namespace vorquel::availability
