// The WHOIS wording table: which server answers for each suffix, how it is
// asked, and how its answers read; loaded from the data file whois-servers.conf.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "availability/evidence.h"
#include "availability/whois_client.h"

namespace vorquel::availability {

struct AnswerPattern {
    bool wholeLine = false;  // true: one whole trimmed line; false: anywhere
    std::string text;        // may hold {domain}

    friend bool operator==(const AnswerPattern&, const AnswerPattern&) = default;
};

struct WhoisServer {
    std::string name;  // the server's own host name, as in the data file
    WhoisEndpoint endpoint;
    std::chrono::milliseconds interval{200};
    std::string query = "{domain}";
    std::vector<AnswerPattern> free;
    std::vector<AnswerPattern> taken;
    std::vector<AnswerPattern> reserved;  // held back or forbidden by the registry
    std::vector<AnswerPattern> invalid;   // not a name the registry would register
    std::vector<AnswerPattern> unknown;
};

struct WhoisDirectory {
    // ".com" -> its server, with the patterns of [*] already added.
    std::map<std::string, WhoisServer, std::less<>> bySuffix;
    // Every server of the file by its host name, also those without suffixes,
    // so that a server IANA refers to can be read when the file knows it.
    std::map<std::string, WhoisServer, std::less<>> byHost;
};

// The text *matched starts with when a reserved or an invalid pattern decided.
inline constexpr std::string_view kReservedMatch = "reserved: ";
inline constexpr std::string_view kInvalidMatch = "invalid: ";

// The bundled data file, found beside the program (see runtime/data_files.h).
std::string DefaultWhoisServersFile();

// Parses the data file's text; on a bad line gives false and says which line in *error.
bool ParseWhoisDirectory(std::string_view text, WhoisDirectory* out, std::string* error);
bool LoadWhoisDirectory(const std::string& path, WhoisDirectory* out, std::string* error);

// The server of the longest suffix of domain (lower case A-label) that the
// table names, or nullptr: for a whole domain whose registry suffix is not at
// hand, as in a corpus of saved answers.
const WhoisServer* WhoisServerOfDomain(const WhoisDirectory& directory, std::string_view domain);

// Reads "HOST[:PORT]" ("[::1]:4343" for an IPv6 address; port 43 when none).
bool ParseWhoisEndpoint(std::string_view address, WhoisEndpoint* out, std::string* error);

// Points one suffix at another server: "SUFFIX=HOST[:PORT]" (".com=127.0.0.1:4343";
// "[::1]:4343" for an IPv6 address). The suffix keeps its query form and patterns.
bool OverrideWhoisServer(std::string_view spec, WhoisDirectory* directory, std::string* error);

// The query line for one domain (without CRLF).
std::string QueryLine(const WhoisServer& server, std::string_view domain);

// Reads one answer: any unknown or invalid pattern -> Unknown; else any
// reserved or taken pattern -> Taken; else any free pattern -> Free; else Unknown. Case
// and the width of runs of blanks are ignored. domain is the A-label
// form in lower case (abc.com, xn--fiq228c.cn); unicodeDomain its UTF-8
// form, or empty when it is the same. *matched, when given, gets the
// pattern that decided ("taken: domain name: abc.com", "reserved: ..."), or
// stays empty.
Verdict ClassifyAnswer(const WhoisServer& server, std::string_view answer, std::string_view domain,
                       std::string_view unicodeDomain = {}, std::string* matched = nullptr);

}  // namespace vorquel::availability
