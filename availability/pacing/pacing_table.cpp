/*
 * Reads a pacing table's text into limits for each server and answers lookups from it. Parse
 * splits the text into lines, drops '#' comments and blank lines, checks each five-word line and
 * stores it under its server key; Load reads a whole file through Parse and puts the path before
 * any error. LimitsFor tries the server's own key, then its protocol's "*" line, then built-in
 * limits, and fills a "-" start from the caller's rate.
 */
#include "availability/pacing/pacing_table.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <vector>

#include "runtime/data_files.h"

namespace vorquel::availability {
namespace {

// Splits on spaces, tabs and carriage returns, so a CRLF line end leaves no '\r' on the last word;
// runs of separators give no empty words.
std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) {
            ++i;
        }
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
            ++i;
        }
        if (i > start) {
            words.push_back(line.substr(start, i - start));
        }
    }
    return words;
}

// Takes only a whole word that parses as a positive number: "2x", "0" and "-1" all fail.
bool ReadRate(std::string_view word, double* out) {
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), *out);
    return ec == std::errc() && end == word.data() + word.size() && *out > 0;
}

bool IsWhois(std::string_view key) {
    return key.starts_with("whois:");
}

// Any key not starting "whois:" falls to the RDAP default; "whois:whois.nic.xyz" looks up
// "whois:*".
std::string_view DefaultKeyOf(std::string_view key) {
    return IsWhois(key) ? "whois:*" : "rdap:*";
}

// When the file names no defaults: what the bundled file says.
PacingLimits BuiltInLimits(std::string_view key, std::optional<double> startFromTable) {
    // WHOIS: the table's rate or 1 a second to start, 0.02 to 100, 4 in flight; the RDAP limits
    // ignore startFromTable.
    if (IsWhois(key)) {
        return {startFromTable.value_or(1.0), 0.02, 100, 4};
    }
    return {2, 0.05, 500, 128};
}

}  // namespace

std::string PacingKey(PacingProtocol protocol, std::string_view hostPort) {
    return std::string(protocol == PacingProtocol::Rdap ? "rdap:" : "whois:") +
           std::string(hostPort);
}

std::optional<PacingTable> PacingTable::Parse(std::string_view text, std::string* error) {
    PacingTable table;
    int number = 0;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline still counts: npos empties the text, and the loop ends
        // after it.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++number;
        // The comment is cut before splitting, so "rdap:* 2 0.05 500 16 # note" still has five
        // words.
        if (std::size_t hash = line.find('#'); hash != std::string_view::npos) {
            line = line.substr(0, hash);
        }
        std::vector<std::string_view> w = Words(line);
        if (w.empty()) {
            continue;
        }
        auto fail = [&](std::string_view why) {
            *error = "line " + std::to_string(number) + ": " + std::string(why);
            return std::nullopt;
        };
        if (w.size() != 5) {
            return fail("expected PROTOCOL:HOST START LEAST MOST IN-FLIGHT");
        }
        if (!w[0].starts_with("rdap:") && !w[0].starts_with("whois:")) {
            return fail("the server is not rdap:HOST or whois:HOST");
        }
        Entry entry;
        // With "-", startRate keeps the PacingLimits default of 2 and is not range-checked here;
        // LimitsFor replaces it when the caller has a rate.
        entry.startFromTable = w[1] == "-";
        if (entry.startFromTable && !w[0].starts_with("whois:")) {
            return fail("only a WHOIS server takes its start from the server table");
        }
        double inFlight = 0;
        // In-flight is read as a rate and then must be whole: "16" passes, while "16.5" and "0"
        // fail.
        if ((!entry.startFromTable && !ReadRate(w[1], &entry.limits.startRate)) ||
            !ReadRate(w[2], &entry.limits.minRate) || !ReadRate(w[3], &entry.limits.maxRate) ||
            !ReadRate(w[4], &inFlight) || inFlight != static_cast<int>(inFlight)) {
            return fail("a rate or in-flight count is not a positive number");
        }
        entry.limits.maxInFlight = static_cast<int>(inFlight);
        if (entry.limits.minRate > entry.limits.maxRate ||
            (!entry.startFromTable && (entry.limits.startRate < entry.limits.minRate ||
                                       entry.limits.startRate > entry.limits.maxRate))) {
            return fail("the rates are not LEAST <= START <= MOST");
        }
        // A later line for the same key replaces an earlier one.
        table.entries_[std::string(w[0])] = entry;
    }
    return table;
}

std::optional<PacingTable> PacingTable::Load(const std::string& path, std::string* error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        *error = "cannot read " + path;
        return std::nullopt;
    }
    std::ostringstream text;
    text << file.rdbuf();
    std::optional<PacingTable> table = Parse(text.str(), error);
    if (!table) {
        *error = path + ": " + *error;
    }
    return table;
}

std::string PacingTable::DefaultFile() {
    return FindDataFile("registry-pacing.conf").string();
}

PacingLimits PacingTable::LimitsFor(std::string_view key,
                                    std::optional<double> startFromTable) const {
    // The map's std::less<> comparator finds a string_view key without building a std::string.
    auto it = entries_.find(key);
    if (it == entries_.end()) {
        it = entries_.find(DefaultKeyOf(key));
    }
    if (it == entries_.end()) {
        return BuiltInLimits(key, startFromTable);
    }
    PacingLimits limits = it->second.limits;
    if (it->second.startFromTable) {
        limits.startRate = startFromTable.value_or(limits.startRate);
    }
    return limits;
}

}  // namespace vorquel::availability
