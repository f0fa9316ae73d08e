/*
 * Reads the WHOIS wording table from its text and applies it to answers. ParseWhoisDirectory
 * builds one WhoisServer per [HOST] section, appends the [*] section's patterns to each, and
 * indexes the servers by lower-cased host and by suffix. OverrideWhoisServer and
 * WhoisServerOfDomain then work on that directory. ClassifyAnswer normalizes an answer once into
 * PreparedAnswer and tries the pattern lists in a fixed order; the first list with a match gives
 * the verdict. Patterns and answers pass through the same Normalized, so case and the width of
 * blank runs never decide a match.
 */
#include "availability/whois_wording.h"

#include "availability/domain_text.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

#include "runtime/data_files.h"

namespace vorquel::availability {
namespace {

constexpr std::string_view kDomainField = "{domain}";

// Only space, tab, CR and LF are trimmed; other control characters stay.
std::string_view Trim(std::string_view s) {
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && isSpace(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && isSpace(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// Lower case, with every run of spaces and tabs made one space: registries
// align their "key:   value" columns each its own way.
std::string Normalized(std::string_view text) {
    // Compacts in place: to never passes from, so no unread character is overwritten. "Status:\t\t
    // Free" becomes "status: free"; newlines are kept, so runs collapse within lines, and per-line
    // Trim removes a blank left before a newline.
    std::string out = LowerAscii(text);
    std::size_t to = 0;
    for (std::size_t from = 0; from < out.size(); ++from) {
        char c = out[from] == '\t' ? ' ' : out[from];
        if (c == ' ' && to > 0 && out[to - 1] == ' ') {
            continue;
        }
        out[to++] = c;
    }
    out.resize(to);
    return out;
}

// Replaces every occurrence from left to right and never rescans the inserted value, so a value
// holding "{domain}" is not expanded again.
std::string Replace(std::string_view text, std::string_view field, std::string_view value) {
    std::string out;
    std::size_t from = 0;
    for (;;) {
        std::size_t at = text.find(field, from);
        if (at == std::string_view::npos) {
            out.append(text.substr(from));
            return out;
        }
        out.append(text.substr(from, at - from));
        out.append(value);
        from = at + field.size();
    }
}

// Only a plain decimal number from 1 to 65535 passes: a sign, blank, trailing text or 0 fails.
bool ParsePort(std::string_view s, std::uint16_t* port) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size() || value == 0 || value > 65535) {
        return false;
    }
    *port = static_cast<std::uint16_t>(value);
    return true;
}

// "line:" patterns must equal one whole trimmed line; "contains:" patterns may sit anywhere, even
// across a line break. The text is normalized as answers are, and one that is empty after trimming
// is rejected.
bool ParsePattern(std::string_view value, AnswerPattern* out) {
    constexpr std::string_view kLine = "line:";
    constexpr std::string_view kContains = "contains:";
    if (value.starts_with(kLine)) {
        out->wholeLine = true;
        value.remove_prefix(kLine.size());
    } else if (value.starts_with(kContains)) {
        out->wholeLine = false;
        value.remove_prefix(kContains.size());
    } else {
        return false;
    }
    out->text = Normalized(Trim(value));
    return !out->text.empty();
}

// Lower-cased answer, split into trimmed lines once for all patterns.
struct PreparedAnswer {
    std::string whole;
    std::vector<std::string_view> lines;

    // lines are views into whole, split after normalizing. An empty answer has no lines, a final
    // newline adds no empty line, and a blank line between others becomes an empty view.
    explicit PreparedAnswer(std::string_view answer) : whole(Normalized(answer)) {
        std::string_view rest = whole;
        while (!rest.empty()) {
            std::size_t end = rest.find('\n');
            lines.push_back(Trim(rest.substr(0, end)));
            if (end == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(end + 1);
        }
    }
};

bool Matches(const AnswerPattern& pattern, const PreparedAnswer& answer, std::string_view domain,
             std::string_view unicodeDomain) {
    auto matchesText = [&](const std::string& text) {
        if (pattern.wholeLine) {
            return std::find(answer.lines.begin(), answer.lines.end(), text) != answer.lines.end();
        }
        return answer.whole.find(text) != std::string::npos;
    };
    // A pattern without {domain} is checked once; one with it is tried with the lower-cased
    // A-label domain, then with the UTF-8 form when given. "line:domain name: {domain}" for
    // abc.com matches the line "domain name: abc.com".
    if (pattern.text.find(kDomainField) == std::string::npos) {
        return matchesText(pattern.text);
    }
    if (matchesText(Replace(pattern.text, kDomainField, LowerAscii(domain)))) {
        return true;
    }
    return !unicodeDomain.empty() &&
           matchesText(Replace(pattern.text, kDomainField, LowerAscii(unicodeDomain)));
}

const AnswerPattern* FirstMatch(const std::vector<AnswerPattern>& patterns,
                                const PreparedAnswer& answer, std::string_view domain,
                                std::string_view unicodeDomain) {
    // Patterns are tried in file order, the server's own before those of [*], which were appended
    // after them; the first match is the one reported in *matched.
    for (const AnswerPattern& p : patterns) {
        if (Matches(p, answer, domain, unicodeDomain)) {
            return &p;
        }
    }
    return nullptr;
}

}  // namespace

std::string DefaultWhoisServersFile() {
    return FindDataFile("whois-servers.conf").string();
}

bool ParseWhoisDirectory(std::string_view text, WhoisDirectory* out, std::string* error) {
    std::vector<WhoisServer> servers;
    std::vector<std::vector<std::string>> suffixes;
    // common collects every [*] section; several of them all add to it.
    WhoisServer common;
    WhoisServer* current = nullptr;
    int lineNumber = 0;
    // Line numbers count from 1 and include blank and comment lines.
    auto fail = [&](const std::string& why) {
        *error = "line " + std::to_string(lineNumber) + ": " + why;
        return false;
    };
    std::istringstream in{std::string(text)};
    std::string raw;
    while (std::getline(in, raw)) {
        ++lineNumber;
        std::string_view line = Trim(raw);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        if (line.front() == '[') {
            // At least one character must stand between the brackets.
            if (line.back() != ']' || line.size() < 3) {
                return fail("a section is written [HOST]");
            }
            std::string name(Trim(line.substr(1, line.size() - 2)));
            if (name == "*") {
                current = &common;
                continue;
            }
            // servers and suffixes grow together, so index i of one belongs to the other; current
            // is re-pointed after each emplace_back.
            servers.emplace_back();
            suffixes.emplace_back();
            current = &servers.back();
            current->name = name;
            current->endpoint.host = name;
            continue;
        }
        std::size_t eq = line.find('=');
        // A key line before any section fails here too.
        if (eq == std::string_view::npos || current == nullptr) {
            return fail("expected KEY = VALUE inside a [HOST] section");
        }
        std::string_view key = Trim(line.substr(0, eq));
        std::string_view value = Trim(line.substr(eq + 1));
        bool isCommon = current == &common;
        // Pattern keys may repeat, each adding one pattern. [*] takes only these keys; suffixes,
        // interval-ms and query there fall through to "unknown key".
        if (auto* list = key == "free"       ? &current->free
                         : key == "taken"    ? &current->taken
                         : key == "reserved" ? &current->reserved
                         : key == "invalid"  ? &current->invalid
                         : key == "unknown"  ? &current->unknown
                                             : nullptr) {
            AnswerPattern pattern;
            if (!ParsePattern(value, &pattern)) {
                return fail("a pattern starts with \"line:\" or \"contains:\" and has text");
            }
            list->push_back(std::move(pattern));
        } else if (key == "suffixes" && !isCommon) {
            std::istringstream words{std::string(value)};
            std::string suffix;
            // Split on whitespace and lower-cased; each must be a dot plus at least one character,
            // like ".com". Several suffixes lines add up.
            while (words >> suffix) {
                if (suffix.size() < 2 || suffix.front() != '.') {
                    return fail("a suffix starts with a dot: " + suffix);
                }
                suffixes.back().push_back(LowerAscii(suffix));
            }
        } else if (key == "interval-ms" && !isCommon) {
            long ms = -1;
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
            // A leading minus is read by from_chars and then rejected by ms < 0; zero is allowed.
            if (ec != std::errc() || end != value.data() + value.size() || ms < 0) {
                return fail("interval-ms is a whole number of milliseconds");
            }
            current->interval = std::chrono::milliseconds(ms);
        } else if (key == "query" && !isCommon) {
            if (value.find(kDomainField) == std::string_view::npos) {
                return fail("the query needs {domain}");
            }
            current->query = std::string(value);
        } else {
            return fail("unknown key " + std::string(key));
        }
    }
    // *out is replaced only once every server passes the checks below; on any failure it is left
    // as it was.
    WhoisDirectory directory;
    for (std::size_t i = 0; i < servers.size(); ++i) {
        WhoisServer& server = servers[i];
        auto addCommon = [](std::vector<AnswerPattern>& to,
                            const std::vector<AnswerPattern>& from) {
            to.insert(to.end(), from.begin(), from.end());
        };
        addCommon(server.free, common.free);
        addCommon(server.taken, common.taken);
        addCommon(server.reserved, common.reserved);
        addCommon(server.invalid, common.invalid);
        addCommon(server.unknown, common.unknown);
        // Checked after [*] is merged, so a server may take its only free pattern from [*].
        if (server.free.empty()) {
            *error = "[" + server.name + "] has no free pattern";
            return false;
        }
        // The server is copied into byHost and into bySuffix for each suffix, so the maps hold
        // separate copies. Host names compare lower-cased, so a section repeated in any case fails
        // here.
        if (!directory.byHost.emplace(LowerAscii(server.name), server).second) {
            *error = "[" + server.name + "] is given twice";
            return false;
        }
        for (const std::string& suffix : suffixes[i]) {
            // A suffix listed twice fails, whether by two servers or twice by one.
            if (!directory.bySuffix.emplace(suffix, server).second) {
                *error = "suffix " + suffix + " is given twice";
                return false;
            }
        }
    }
    *out = std::move(directory);
    return true;
}

bool LoadWhoisDirectory(const std::string& path, WhoisDirectory* out, std::string* error) {
    // Bytes are read unchanged; a CR left by a CRLF line is removed later by Trim.
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        *error = "cannot read " + path;
        return false;
    }
    std::ostringstream text;
    text << file.rdbuf();
    // The message comes out as "PATH: line N: why".
    if (!ParseWhoisDirectory(text.str(), out, error)) {
        *error = path + ": " + *error;
        return false;
    }
    return true;
}

const WhoisServer* WhoisServerOfDomain(const WhoisDirectory& directory, std::string_view domain) {
    // Tries the suffixes from the first dot on, so the longest one named wins: "a.b.com.cn" tries
    // ".b.com.cn", then ".com.cn", then ".cn". A domain without a dot gives nullptr.
    for (std::size_t dot = domain.find('.'); dot != std::string_view::npos;
         dot = domain.find('.', dot + 1)) {
        auto it = directory.bySuffix.find(domain.substr(dot));
        if (it != directory.bySuffix.end()) {
            return &it->second;
        }
    }
    return nullptr;
}

bool ParseWhoisEndpoint(std::string_view address, WhoisEndpoint* out, std::string* error) {
    WhoisEndpoint endpoint;
    std::string_view portText;
    // In the bracketed form the host is what lies inside the brackets, and only ":PORT" or nothing
    // may follow.
    if (address.starts_with('[')) {
        std::size_t close = address.find(']');
        if (close == std::string_view::npos) {
            *error = "unclosed [ in " + std::string(address);
            return false;
        }
        endpoint.host = std::string(address.substr(1, close - 1));
        std::string_view rest = address.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                *error = "expected :PORT after ] in " + std::string(address);
                return false;
            }
            portText = rest.substr(1);
        }
    } else {
        // Otherwise the last colon splits off the port, and an unbracketed IPv6 address is split
        // there too; with no colon, substr keeps the whole address as host.
        std::size_t colon = address.rfind(':');
        endpoint.host = std::string(address.substr(0, colon));
        if (colon != std::string_view::npos) {
            portText = address.substr(colon + 1);
        }
    }
    if (endpoint.host.empty()) {
        *error = "no host";
        return false;
    }
    // A trailing colon with no digits is a bad port, not the default; with no port at all the
    // endpoint keeps WhoisEndpoint's default.
    if (!portText.empty() || address.ends_with(':')) {
        if (!ParsePort(portText, &endpoint.port)) {
            *error = "bad port";
            return false;
        }
    }
    *out = std::move(endpoint);
    return true;
}

bool OverrideWhoisServer(std::string_view spec, WhoisDirectory* directory, std::string* error) {
    std::size_t eq = spec.find('=');
    if (eq == std::string_view::npos) {
        *error = "expected SUFFIX=HOST[:PORT], got " + std::string(spec);
        return false;
    }
    // The suffix may be written in any case and without its dot: "COM=..." names ".com". Only a
    // suffix already in the table can be pointed elsewhere.
    std::string suffix = LowerAscii(spec.substr(0, eq));
    if (!suffix.starts_with('.')) {
        suffix.insert(0, ".");
    }
    auto it = directory->bySuffix.find(suffix);
    if (it == directory->bySuffix.end()) {
        *error = "no WHOIS server is known for the suffix " + suffix;
        return false;
    }
    WhoisEndpoint endpoint;
    if (!ParseWhoisEndpoint(spec.substr(eq + 1), &endpoint, error)) {
        *error += " in " + std::string(spec);
        return false;
    }
    // Only the bySuffix copy changes; byHost keeps the server's endpoint from the file.
    it->second.endpoint = std::move(endpoint);
    return true;
}

std::string QueryLine(const WhoisServer& server, std::string_view domain) {
    return Replace(server.query, kDomainField, domain);
}

Verdict ClassifyAnswer(const WhoisServer& server, std::string_view answer, std::string_view domain,
                       std::string_view unicodeDomain, std::string* matched) {
    PreparedAnswer prepared(answer);
    struct Step {
        const std::vector<AnswerPattern>* patterns;
        Verdict verdict;
        std::string_view label;
    };
    // The order sets precedence. An unknown or invalid match beats everything, reserved and taken
    // beat free, so an answer matching both a taken and a free pattern is Taken. Invalid still
    // gives Unknown and reserved gives Taken; only their labels in *matched tell them apart.
    const Step order[] = {
        {&server.unknown, Verdict::Unknown, "unknown: "},
        {&server.invalid, Verdict::Unknown, kInvalidMatch},
        {&server.reserved, Verdict::Taken, kReservedMatch},
        {&server.taken, Verdict::Taken, "taken: "},
        {&server.free, Verdict::Free, "free: "},
    };
    for (const Step& step : order) {
        if (const AnswerPattern* p = FirstMatch(*step.patterns, prepared, domain, unicodeDomain)) {
            if (matched != nullptr) {
                *matched = std::string(step.label) + p->text;
            }
            return step.verdict;
        }
    }
    // With no match, *matched is left untouched.
    return Verdict::Unknown;
}

}  // namespace vorquel::availability
