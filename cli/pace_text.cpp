/*
 * Turns the engine's per-server pacing report into text. PaceHoldUp picks the one server with the
 * most domains waiting, and PaceSummary gives a line for each server that had any outcome. Both
 * read server keys of the form protocol:host through ServerName.
 */
#include "cli/pace_text.h"

#include <cstdio>

namespace vorquel::cli {
namespace {

// "rdap:rdap.example.com" -> "rdap.example.com (RDAP)".
std::string ServerName(const std::string& key, bool withProtocol) {
    std::size_t colon = key.find(':');
    // A key with no colon is shown whole, with or without the protocol asked for.
    if (colon == std::string::npos) {
        return key;
    }
    std::string host = key.substr(colon + 1);
    if (!withProtocol) {
        return host;
    }
    std::string protocol = key.substr(0, colon);
    for (char& c : protocol) {
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    return host + " (" + protocol + ")";
}

std::string Rate(double perSecond) {
    char text[32];
    // Rates below 10 get two decimals and others one: 3.456 gives "3.46/s", 38.54 gives "38.5/s".
    std::snprintf(text, sizeof text, perSecond < 10 ? "%.2f/s" : "%.1f/s", perSecond);
    return text;
}

}  // namespace

std::string PaceHoldUp(const std::vector<availability::ServerPace>& report) {
    const availability::ServerPace* most = nullptr;
    for (const availability::ServerPace& pace : report) {
        // The strict greater-than keeps the first of any servers tied on waiting, and a server
        // with nothing queued is never chosen.
        if (pace.waiting > 0 && (most == nullptr || pace.waiting > most->waiting)) {
            most = &pace;
        }
    }
    if (most == nullptr) {
        return {};
    }
    return "waiting on " + ServerName(most->key, false) + ": " + std::to_string(most->waiting) +
           " queued at " + Rate(most->rate);
}

std::vector<std::string> PaceSummary(const std::vector<availability::ServerPace>& report) {
    std::vector<std::string> lines;
    for (const availability::ServerPace& pace : report) {
        // A server with no answer, refusal or timeout yet is left out.
        if (pace.answered + pace.refused + pace.timedOut == 0) {
            continue;
        }
        lines.push_back(ServerName(pace.key, true) + ": " + std::to_string(pace.answered) +
                        " answered, " + std::to_string(pace.refused) + " refused for the pace, " +
                        std::to_string(pace.timedOut) + " timed out; learned rate " +
                        Rate(pace.rate));
    }
    return lines;
}

}  // namespace vorquel::cli
