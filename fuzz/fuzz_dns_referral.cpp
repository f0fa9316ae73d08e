// Fuzzes the reading of a TLD server's answer to "NS of this domain?". The
// first byte picks the domain asked about and how the rest is used: as a whole
// DNS message, or as patches (offset, byte) over a well-formed referral for
// that domain, so that the fuzzer also explores messages near a real answer.
//
// Besides the sanitizers it checks the rule the engine relies on: the answer
// reads as "delegated" only when it truly is a NOERROR response to this one
// question that holds NS records (class IN) owned by the domain itself, one
// name server per such record. That is checked with a small reading of the
// message written here, independent of c-ares.
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "availability/dns_referral.h"

namespace {

using namespace vorquel::availability;

void Check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

constexpr std::array<std::string_view, 5> kDomains = {"example.com", "EXAMPLE.Com.",
                                                      "a.b.example.org", "xn--fiq228c.cn", "com"};

std::vector<std::string> LabelsOf(std::string_view domain) {
    std::vector<std::string> labels;
    while (!domain.empty() && domain.back() == '.') {
        domain.remove_suffix(1);
    }
    std::size_t start = 0;
    while (start <= domain.size() && !domain.empty()) {
        std::size_t dot = domain.find('.', start);
        if (dot == std::string_view::npos) {
            dot = domain.size();
        }
        std::string label(domain.substr(start, dot - start));
        for (char& c : label) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        labels.push_back(label);
        start = dot + 1;
    }
    return labels;
}

// A name's labels (RFC 1035 section 4.1.4), following pointers anywhere in the
// message, at most as many as the message has bytes; *at moves past the name
// as it lies in place. Letters in lower case, other bytes as they are.
std::optional<std::vector<std::string>> ReadName(const std::uint8_t* message, std::size_t length,
                                                 std::size_t* at) {
    std::vector<std::string> labels;
    std::size_t position = *at;
    std::optional<std::size_t> after;  // where the name ends in place, once a pointer was taken
    std::size_t hops = 0;
    for (;;) {
        if (position >= length) {
            return std::nullopt;
        }
        const std::uint8_t head = message[position];
        if ((head & 0xc0) == 0xc0) {
            if (position + 1 >= length || ++hops > length) {
                return std::nullopt;
            }
            if (!after) {
                after = position + 2;
            }
            position = (static_cast<std::size_t>(head & 0x3f) << 8) | message[position + 1];
            continue;
        }
        if ((head & 0xc0) != 0) {
            return std::nullopt;  // the reserved label types
        }
        if (head == 0) {
            *at = after.value_or(position + 1);
            return labels;
        }
        if (position + 1 + head >= length) {
            return std::nullopt;  // the label, and the byte after it, must be in the message
        }
        std::string label(reinterpret_cast<const char*>(message + position + 1), head);
        for (char& c : label) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        labels.push_back(std::move(label));
        position += 1 + head;
    }
}

unsigned Read16(const std::uint8_t* p) {
    return (unsigned{p[0]} << 8) | p[1];
}

// How many NS records of class IN owned by the domain the answer and authority
// sections hold, for a NOERROR response to one question about the domain;
// nothing when the message is not that or cannot be read that far.
std::optional<std::size_t> DomainNameServerRecords(const std::uint8_t* message, std::size_t length,
                                                   const std::vector<std::string>& domain) {
    if (length < 12 || (message[2] & 0x80) == 0 || (message[3] & 0x0f) != 0 ||
        Read16(message + 4) != 1) {
        return std::nullopt;
    }
    std::size_t at = 12;
    auto question = ReadName(message, length, &at);
    if (!question || *question != domain || at + 4 > length) {
        return std::nullopt;
    }
    at += 4;
    const unsigned records = Read16(message + 6) + Read16(message + 8);
    std::size_t found = 0;
    for (unsigned i = 0; i < records; ++i) {
        auto owner = ReadName(message, length, &at);
        if (!owner || at + 10 > length) {
            return std::nullopt;
        }
        const unsigned type = Read16(message + at);
        const unsigned klass = Read16(message + at + 2);
        const std::size_t dataLength = Read16(message + at + 8);
        at += 10;
        if (at + dataLength > length) {
            return std::nullopt;
        }
        if (type == 2 && klass == 1 && *owner == domain) {
            std::size_t target = at;
            if (!ReadName(message, length, &target) || target != at + dataLength) {
                return std::nullopt;
            }
            ++found;
        }
        at += dataLength;
    }
    return found;
}

void PutName(std::vector<std::uint8_t>& out, const std::vector<std::string>& labels) {
    for (const std::string& label : labels) {
        out.push_back(static_cast<std::uint8_t>(label.size()));
        out.insert(out.end(), label.begin(), label.end());
    }
    out.push_back(0);
}

void Put16(std::vector<std::uint8_t>& out, unsigned v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

// A referral as a gTLD server sends it: not authoritative, no answer, two NS
// records for the domain in the authority section (the owner compressed to
// the question's name, the second target partly compressed), glue for both.
std::vector<std::uint8_t> Referral(const std::vector<std::string>& domain) {
    std::vector<std::uint8_t> m = {0x4a, 0x21, 0x80, 0x00};
    for (unsigned count : {1u, 0u, 2u, 2u}) {
        Put16(m, count);
    }
    PutName(m, domain);
    Put16(m, 2);  // NS
    Put16(m, 1);  // IN
    auto record = [&](unsigned type, const std::vector<std::uint8_t>& data) {
        Put16(m, 0xc00c);  // the owner: the question's name
        Put16(m, type);
        Put16(m, 1);
        for (unsigned half : {0x0002u, 0xa300u}) {  // TTL 172800
            Put16(m, half);
        }
        Put16(m, static_cast<unsigned>(data.size()));
        m.insert(m.end(), data.begin(), data.end());
    };
    std::vector<std::uint8_t> first;
    PutName(first, {"ns1", "dns-host", "net"});
    const std::size_t firstAt = m.size() + 12;
    record(2, first);
    std::vector<std::uint8_t> second = {3,   'n',  's',
                                        '2', 0xc0, static_cast<std::uint8_t>(firstAt + 4)};
    record(2, second);
    record(1, {192, 0, 2, 1});
    record(1, {192, 0, 2, 2});
    return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view asked = kDomains[(data[0] & 0x7f) % kDomains.size()];
    const std::vector<std::string> domain = LabelsOf(asked);
    std::vector<std::uint8_t> message;
    if ((data[0] & 0x80) != 0) {
        message = Referral(domain);
        // Pairs of (offset, byte); an offset past the end cuts the message there.
        for (std::size_t i = 1; i + 1 < size; i += 2) {
            if (data[i] >= message.size()) {
                message.resize(data[i + 1] % (message.size() + 1));
            } else {
                message[data[i]] = data[i + 1];
            }
        }
    } else {
        message.assign(data + 1, data + size);
    }

    const DelegationReading reading = ReadDelegation(message.data(), message.size(), asked);
    Check((reading.kind == DelegationKind::Delegated) == !reading.nameServers.empty());
    if (message.size() >= 12) {
        Check(reading.responseCode == (message[3] & 0x0f));
    }
    if (reading.kind == DelegationKind::NameError) {
        Check(reading.responseCode == 3);
    }
    if (size == 1 && (data[0] & 0x80) != 0) {
        // The referral untouched: the domain's two name servers, the second
        // one's name read through its pointer.
        Check(reading.kind == DelegationKind::Delegated);
        Check(reading.nameServers ==
              std::vector<std::string>{"ns1.dns-host.net", "ns2.dns-host.net"});
    }
    if (reading.kind == DelegationKind::Delegated) {
        const std::optional<std::size_t> records =
            DomainNameServerRecords(message.data(), message.size(), domain);
        Check(records.has_value() && *records == reading.nameServers.size());
    }
    return 0;
}
