/*
 * Gives each Reason its few English words for the command line, the JSON API and the log. The
 * switch names every enumerator and has no default, so a compiler warning on unhandled enum cases
 * points here when a reason is added. Only two reasons use the subject.
 */
#include "availability/reason.h"

namespace vorquel::availability {

// For example, ReasonWords(Reason::NotRegistrySuffix, "us.com") gives "us.com is not a registry
// suffix", while ReasonWords(Reason::TimedOut, "us.com") ignores the subject.
std::string ReasonWords(Reason reason, std::string_view subject) {
    switch (reason) {
        // None has no words; callers get an empty string.
        case Reason::None:
            return {};
        case Reason::NotFound:
            return "not found";
        case Reason::Registered:
            return "registered";
        case Reason::Reserved:
            return "reserved";
        case Reason::Delegated:
            return "delegated";
        case Reason::Listed:
            return "listed";
        case Reason::NotListed:
            return "not listed";
        case Reason::NotFoundCached:
            return "not found (cached)";
        case Reason::RegisteredCached:
            return "registered (cached)";
        case Reason::RateLimited:
            return "rate limited";
        case Reason::TimedOut:
            return "timed out";
        case Reason::NotChecked:
            return "not checked";
        case Reason::Stopped:
            return "stopped";
        case Reason::Unreachable:
            return "unreachable";
        case Reason::ServerUnreachable:
            return "server unreachable";
        case Reason::ServersUnreachable:
            return "servers unreachable";
        case Reason::ConnectionBroken:
            return "connection broken";
        case Reason::RegistryUnavailable:
            return "registry unavailable";
        case Reason::UnreadableAnswer:
            return "unreadable answer";
        case Reason::ServerError:
            return "server error";
        case Reason::BadAnswer:
            return "bad answer";
        case Reason::UnexpectedAnswer:
            return "unexpected answer";
        // FetchError reads only "error"; the detail of the Evidence carries the specifics.
        case Reason::FetchError:
            return "error";
        case Reason::NotCovered:
            return "not covered";
        case Reason::NoSource:
            return "no registry source";
        case Reason::InvalidName:
            return "invalid name";
        case Reason::NoWhoisServer:
            return "no WHOIS server";
        case Reason::NoKnownWording:
            // The subject is the WHOIS server; an empty subject leaves the sentence ending in "for
            // ".
            return "no known wording for " + std::string(subject);
        case Reason::ReferralFailed:
            return "WHOIS referral failed";
        case Reason::NotRegistrySuffix:
            return std::string(subject) + " is not a registry suffix";
        // These four strings match the kRdap constants in rdap_reasons.h; a change to one needs
        // the same change to the other.
        case Reason::NotRdapAnswer:
            return "not an RDAP answer";
        case Reason::RedirectOffHost:
            return "redirect to another host";
        case Reason::RedirectOffHttps:
            return "redirect off https";
        case Reason::BadRequest:
            return "bad request";
        case Reason::Nxdomain:
            return "NXDOMAIN";
        case Reason::NoDelegation:
            return "no delegation";
        case Reason::NoNameServers:
            return "no name servers known";
        case Reason::InternalError:
            return "internal error";
    }
    // Reached only by a value outside the enumerators, such as static_cast<Reason>(999), which
    // gives an empty string like None.
    return {};
}

}  // namespace vorquel::availability
