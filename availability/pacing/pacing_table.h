// Each registry server's starting rate and bounds, read from the data file
// registry-pacing.conf (its header explains the lines).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "availability/pacing/pacing_rule.h"

namespace vorquel::availability {

enum class PacingProtocol { Rdap, Whois };

// The key a server is paced and its rate kept under: "rdap:rdap.verisign.com",
// "whois:whois.cnnic.cn", "rdap:127.0.0.1:8080".
std::string PacingKey(PacingProtocol protocol, std::string_view hostPort);

class PacingTable {
  public:
    // Limits for any server: the built-in defaults alone.
    PacingTable() = default;

    // Reads the text of a table; false and a message naming the line when it is malformed.
    static std::optional<PacingTable> Parse(std::string_view text, std::string* error);
    static std::optional<PacingTable> Load(const std::string& path, std::string* error);
    // The bundled registry-pacing.conf.
    static std::string DefaultFile();

    // The server's limits: its own line, else its protocol's default line.
    // startFromTable: a WHOIS server's own interval from the server table,
    // used when the line leaves START to it ("-").
    PacingLimits LimitsFor(std::string_view key,
                           std::optional<double> startFromTable = std::nullopt) const;

  private:
    struct Entry {
        PacingLimits limits;
        bool startFromTable = false;
    };
    std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace vorquel::availability
