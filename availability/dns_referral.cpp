/*
 * Turns a raw DNS response to an NS question for one domain into a DelegationReading.
 * ReadDelegation checks the header, confirms that the single question names the domain, and sorts
 * the outcome by RCODE. It then walks the answer and authority records, gathering the NS targets
 * owned by the domain. TakeName and TakeRecord move one shared cursor through the message and
 * check bounds at each step, so a truncated or overrunning record ends the walk, drops any names
 * gathered and leaves the kind Malformed. ResponseCodeName turns RCODEs into text.
 */
#include "availability/dns_referral.h"

#include <ares.h>
#include <ares_nameser.h>

#include <climits>

#include "availability/domain_text.h"

namespace vorquel::availability {
namespace {

// Big-endian 16-bit read: the bytes 0x01 0x02 give 258. The caller must make sure two bytes
// remain.
unsigned Read16(const unsigned char* p) {
    return (unsigned{p[0]} << 8) | unsigned{p[1]};
}

// Expands the (possibly compressed) name at *at with c-ares, and moves *at past
// it. false when the name runs outside the message.
bool TakeName(const unsigned char* message, std::size_t length, const unsigned char** at,
              std::string* name) {
    char* expanded = nullptr;
    long consumed = 0;
    // ares_expand_name follows compression pointers anywhere in the message, but consumed counts
    // only the bytes at *at itself, so the cursor moves past the in-place part of the name.
    if (ares_expand_name(*at, message, static_cast<int>(length), &expanded, &consumed) !=
        ARES_SUCCESS) {
        return false;
    }
    *name = BareLowerName(expanded);
    ares_free_string(expanded);
    *at += consumed;
    return true;
}

struct Record {
    std::string owner;
    unsigned type = 0;
    unsigned klass = 0;
    const unsigned char* data = nullptr;
    unsigned dataLength = 0;
};

// Reads one resource record (owner name, then type, class, TTL, RDLENGTH, RDATA).
bool TakeRecord(const unsigned char* message, std::size_t length, const unsigned char** at,
                Record* record) {
    const unsigned char* end = message + length;
    if (!TakeName(message, length, at, &record->owner) ||
        static_cast<std::size_t>(end - *at) < NS_RRFIXEDSZ) {
        return false;
    }
    record->type = Read16(*at);
    record->klass = Read16(*at + 2);
    record->dataLength = Read16(*at + 8);
    *at += NS_RRFIXEDSZ;
    // The RDATA must fit in what is left of the message, or the record is rejected.
    if (static_cast<std::size_t>(end - *at) < record->dataLength) {
        return false;
    }
    record->data = *at;
    *at += record->dataLength;
    return true;
}

}  // namespace

DelegationReading ReadDelegation(const unsigned char* response, std::size_t length,
                                 std::string_view asciiDomain) {
    DelegationReading reading;
    // The INT_MAX bound keeps the cast to int in TakeName exact; anything shorter than the 12-byte
    // header has no RCODE and stays at -1.
    if (response == nullptr || length < NS_HFIXEDSZ || length > INT_MAX) {
        return reading;
    }
    // QR is the top bit of byte 2 and RCODE is the low four bits of byte 3. RCODE is recorded
    // before the other checks, so a response that is Malformed still reports it.
    const bool isResponse = (response[2] & 0x80) != 0;
    reading.responseCode = response[3] & 0x0f;
    const unsigned questions = Read16(response + 4);
    const unsigned answers = Read16(response + 6);
    const unsigned authorities = Read16(response + 8);
    if (!isResponse || questions != 1) {
        return reading;
    }

    const std::string domain = BareLowerName(asciiDomain);
    const unsigned char* at = response + NS_HFIXEDSZ;
    std::string asked;
    if (!TakeName(response, length, &at, &asked) ||
        static_cast<std::size_t>(response + length - at) < NS_QFIXEDSZ || asked != domain) {
        return reading;
    }
    at += NS_QFIXEDSZ;

    if (reading.responseCode == ns_r_nxdomain) {
        reading.kind = DelegationKind::NameError;
        return reading;
    }
    if (reading.responseCode != ns_r_noerror) {
        reading.kind = DelegationKind::ServerError;
        return reading;
    }
    // The answer section, then the authority section; the additional section
    // (glue addresses) says nothing the NS records do not.
    for (unsigned i = 0; i < answers + authorities; ++i) {
        Record record;
        if (!TakeRecord(response, length, &at, &record)) {
            reading.nameServers.clear();
            return reading;
        }
        // Records of other types, and NS sets owned by a parent zone, are skipped. TakeRecord has
        // already moved the cursor past them.
        if (record.type != ns_t_ns || record.klass != ns_c_in || record.owner != domain) {
            continue;
        }
        const unsigned char* target = record.data;
        std::string server;
        // The NS target must end exactly at the end of its RDATA; any mismatch makes the whole
        // reading Malformed.
        if (!TakeName(response, length, &target, &server) ||
            target != record.data + record.dataLength) {
            reading.nameServers.clear();
            return reading;
        }
        reading.nameServers.push_back(std::move(server));
    }
    // A NOERROR response with zero records, or with none matching, comes out as NoDelegation.
    reading.kind =
        reading.nameServers.empty() ? DelegationKind::NoDelegation : DelegationKind::Delegated;
    return reading;
}

std::string ResponseCodeName(int code) {
    switch (code) {
        case ns_r_noerror:
            return "NOERROR";
        case ns_r_formerr:
            return "FORMERR";
        case ns_r_servfail:
            return "SERVFAIL";
        case ns_r_nxdomain:
            return "NXDOMAIN";
        case ns_r_notimpl:
            return "NOTIMP";
        case ns_r_refused:
            return "REFUSED";
        default:
            // For example, code 9 gives "RCODE 9".
            return "RCODE " + std::to_string(code);
    }
}

}  // namespace vorquel::availability
