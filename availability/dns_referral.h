// What a TLD name server's answer to "NS of this domain?" says about the domain.
//
// Asked without recursion, a TLD server that holds a delegation for the domain
// answers with a referral: no answer records, and the domain's NS records in
// the authority section. An unknown name gets NXDOMAIN with the zone's SOA.
// Only NS records owned by the domain itself prove it registered; an NS set
// owned by a parent zone (a server that is not authoritative for the suffix
// answering with an upward referral) proves nothing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorquel::availability {

enum class DelegationKind {
    Delegated,     // NS records owned by the domain, in the answer or authority section
    NameError,     // NXDOMAIN
    NoDelegation,  // a good answer without the domain's NS records
    ServerError,   // any other response code (SERVFAIL, REFUSED, ...)
    Malformed,     // not a DNS response to this question
};

struct DelegationReading {
    DelegationKind kind = DelegationKind::Malformed;
    int responseCode = -1;                 // the header's RCODE, -1 when unreadable
    std::vector<std::string> nameServers;  // Delegated: the NS targets, lower case, no final dot
};

// Reads a whole DNS response (RFC 1035 section 4.1) to a query for the domain's
// NS records. asciiDomain is compared without regard to letter case or a final dot.
DelegationReading ReadDelegation(const unsigned char* response, std::size_t length,
                                 std::string_view asciiDomain);

// "NOERROR", "SERVFAIL", "NXDOMAIN", "REFUSED", ..., "RCODE n" for the others.
std::string ResponseCodeName(int code);

}  // namespace vorquel::availability
