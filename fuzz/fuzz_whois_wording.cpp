// Fuzzes the WHOIS wording reader: a table in the data file's syntax, and
// answers read against it. The input's first byte picks a suffix, the rest is
// the server's answer; a table made from the input's text is parsed too. The
// reading rule must hold whatever the answer: an unknown pattern anywhere
// means Unknown, a record means Taken, and Free only on a not-found line with
// neither of them.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "availability/whois_wording.h"

namespace {

using namespace vorquel::availability;

void Check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

// A table in the shape of the bundled one, written here so the fuzzer needs no file.
constexpr std::string_view kTable =
    "[*]\n"
    "unknown = contains: limit exceeded\n"
    "[verisign]\n"
    "suffixes = .com .net\n"
    "query = domain {domain}\n"
    "free = line: No match for domain \"{domain}\".\n"
    "free = line: No match for \"{domain}\".\n"
    "taken = line: Domain Name: {domain}\n"
    "unknown = contains: whois database is currently down\n"
    "[pir]\n"
    "suffixes = .org\n"
    "free = line: NOT FOUND\n"
    "taken = line: Domain Name:{domain}\n"
    "[cnnic]\n"
    "suffixes = .cn .com.cn\n"
    "free = line: No matching record\n"
    "taken = contains: is reserved\n"
    "unknown = contains: queried interval is too short\n";

const WhoisDirectory& Table() {
    static const WhoisDirectory table = [] {
        WhoisDirectory d;
        std::string error;
        Check(ParseWhoisDirectory(kTable, &d, &error));
        return d;
    }();
    return table;
}

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    static const char* const kSuffixes[] = {".com", ".net", ".org", ".cn", ".com.cn"};
    const std::string suffix = kSuffixes[data[0] % 5];
    const std::string_view answer(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string domain = "abc" + suffix;
    const WhoisServer& server = Table().bySuffix.at(suffix);

    std::string matched;
    Verdict v = ClassifyAnswer(server, answer, domain, "中文" + suffix, &matched);
    const std::string lower = Lower(answer);
    for (const AnswerPattern& p : server.unknown) {
        if (!p.wholeLine && lower.find(p.text) != std::string::npos) {
            Check(v == Verdict::Unknown);  // a rate limit never reads as anything else
        }
    }
    if (v == Verdict::Free) {
        Check(matched.rfind("free: ", 0) == 0);
    }
    Check((v == Verdict::Unknown) == (matched.empty() || matched.rfind("unknown: ", 0) == 0));

    // The same bytes as a table: parsed or refused with a message, never a crash.
    WhoisDirectory parsed;
    std::string error;
    if (!ParseWhoisDirectory(answer, &parsed, &error)) {
        Check(!error.empty());
    }
    return 0;
}
