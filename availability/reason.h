// Why a layer or the engine decided as it did, or could not decide. One value
// per reason, so that every place that shows one (the command line, the JSON
// API and the log in English words, the service's page in its own language)
// is told by the compiler when a reason is added.
#pragma once

#include <string>
#include <string_view>

namespace vorquel::availability {

enum class Reason {
    None,
    // Decided.
    NotFound,          // the registry's "not registered"
    Registered,        // the registry holds a record
    Reserved,          // the registry will not let it be registered
    Delegated,         // the parent zone delegates it
    Listed,            // in the sample registry
    NotListed,         // not in the sample registry
    NotFoundCached,    // a registry said "not registered" a little while ago
    RegisteredCached,  // a registry said "registered" a while ago
    // Not decided.
    RateLimited,          // refused for asking too fast, or not asked in time at the gate
    TimedOut,             // no answer in time
    NotChecked,           // the run stopped before it was asked
    Stopped,              // the run stopped while it was asked
    Unreachable,          // the WHOIS server could not be reached
    ServerUnreachable,    // the RDAP server could not be reached
    ServersUnreachable,   // none of the suffix's name servers could be reached
    ConnectionBroken,     // the connection ended before the answer did
    RegistryUnavailable,  // the registry says it is down
    UnreadableAnswer,     // a WHOIS answer the wording table cannot read
    ServerError,          // the server says it failed
    BadAnswer,            // an RDAP answer that is not what it must be
    UnexpectedAnswer,     // an HTTP status RDAP does not give
    FetchError,           // the fetch failed otherwise
    NotCovered,           // no RDAP service for the suffix
    NoSource,             // no layer covers the suffix
    InvalidName,          // no valid domain name
    NoWhoisServer,        // no WHOIS server for the suffix
    NoKnownWording,       // the WHOIS server's wording is not known (subject: the server)
    ReferralFailed,       // IANA's referral could not be had
    NotRegistrySuffix,    // a private or unknown suffix (subject: the suffix)
    NotRdapAnswer,        // a 404 that is no RDAP answer (a proxy's, a wrong path's)
    RedirectOffHost,      // a redirect to a host other than the base URL's
    RedirectOffHttps,     // a redirect to plain http off loopback
    BadRequest,           // a 400: some registries answer it for names they do not serve
    Nxdomain,             // the TLD's servers say the name does not exist
    NoDelegation,         // the TLD's servers hold no delegation for it
    NoNameServers,        // no name servers known for the suffix
    InternalError,        // a fault of this program, not of the registry
};

// A few English words for people: "not found", "rate limited", "no known
// wording for whois.example", "us.com is not a registry suffix". subject is
// the server or suffix the reason names, where it names one.
std::string ReasonWords(Reason reason, std::string_view subject = {});

}  // namespace vorquel::availability
