// vorquel-checkd's command line: the listening address, and its own options
// read in one table with the engine's.
#include "service/options.h"

#include <gtest/gtest.h>

namespace vorquel::checkd {
namespace {

// Puts the program name in front so ParseOptions sees an argv laid out as the shell would pass it.
// The vector holds the pointers that args.data() hands over, and it lives until the call returns.
bool Parse(std::vector<const char*> args, Options* options, std::string* error) {
    args.insert(args.begin(), "vorquel-checkd");
    return ParseOptions(static_cast<int>(args.size()), args.data(), options, error);
}

// One listen text and the host and port it must give. The port is only checked when host is
// non-null.
struct ListenCase {
    const char* text;
    const char* host;  // nullptr: refused
    std::uint16_t port;
};

TEST(ListenAddress, IsAnAddressOrAHostNameWithAPort) {
    const ListenCase cases[] = {
        {"127.0.0.1:8043", "127.0.0.1", 8043},
        {"0.0.0.0:0", "0.0.0.0", 0},
        {"[::1]:65535", "::1", 65535},
        {"[::]:80", "::", 80},
        {"localhost:80", "localhost", 80},
        {"my-host.example:8080", "my-host.example", 8080},
        // Digits and dots that make no IPv4 address are refused here, never
        // looked up as a name.
        {"999.1.1.1:8080", nullptr, 0},
        {"1.2.3:80", nullptr, 0},
        {"127.0.0.1.:80", nullptr, 0},
        {"::1:80", nullptr, 0},  // IPv6 without brackets
        {"[::1:80", nullptr, 0},
        {"[127.0.0.1]:80", nullptr, 0},
        {"[]:80", nullptr, 0},
        {"127.0.0.1", nullptr, 0},
        {"127.0.0.1:", nullptr, 0},
        {":80", nullptr, 0},
        {"127.0.0.1:65536", nullptr, 0},
        {"127.0.0.1:-1", nullptr, 0},
        {"127.0.0.1:8o", nullptr, 0},
        {"host name:80", nullptr, 0},
        {"-host:80", nullptr, 0},
    };
    for (const ListenCase& c : cases) {
        SCOPED_TRACE(c.text);
        // Both outputs start at sentinel values so that a refused case can show host was left
        // untouched.
        std::string host = "unchanged";
        std::uint16_t port = 1;
        // ParseListenAddress must return true exactly for the cases that name a host.
        EXPECT_EQ(ParseListenAddress(c.text, &host, &port), c.host != nullptr);
        if (c.host != nullptr) {
            EXPECT_EQ(host, c.host);
            EXPECT_EQ(port, c.port);
        } else {
            EXPECT_EQ(host, "unchanged");
        }
    }
}

// The service's own options (--listen, --max-connections) and the engine's (--offline, --workers,
// --no-cache) are mixed in one call. Both the "--listen=VALUE" form and the separate-value form
// are accepted.
TEST(CheckdOptions, OwnAndEngineOptionsAreOneTable) {
    Options options;
    std::string error;
    ASSERT_TRUE(Parse({"--offline", "reg.txt", "--listen=[::1]:0", "--workers", "4",
                       "--max-connections", "9", "--no-cache"},
                      &options, &error))
        << error;
    // The brackets of "[::1]:0" are stripped, leaving "::1" and port 0.
    EXPECT_EQ(options.listenHost, "::1");
    EXPECT_EQ(options.listenPort, 0);
    EXPECT_EQ(options.maxConnections, 9u);
    // Engine options land under options.engine, and --workers lands one level deeper, in
    // options.engine.engine.
    EXPECT_EQ(options.engine.offlineRegistry, "reg.txt");
    EXPECT_EQ(options.engine.engine.workers, 4u);
    EXPECT_FALSE(options.engine.cache);
}

TEST(CheckdOptions, RefusalsNameWhatIsWrong) {
    // Each case pairs the arguments with a substring the error must hold. A second --listen is
    // refused with both values named, and a bare word is refused as an unknown argument.
    const std::vector<std::pair<std::vector<const char*>, std::string>> cases{
        {{"--listen", "999.1.1.1:8080"}, "--listen: expected HOST:PORT"},
        {{"--listen", "127.0.0.1:1", "--listen", "127.0.0.1:2"},
         "--listen '127.0.0.1:1' and --listen '127.0.0.1:2'"},
        {{"--idle-timeout", "86401"}, "--idle-timeout"},
        {{"names.txt"}, "unknown argument 'names.txt'"},
    };
    for (const auto& [args, message] : cases) {
        SCOPED_TRACE(args.front());
        Options options;
        std::string error;
        EXPECT_FALSE(Parse(args, &options, &error));
        // Only a substring is checked, so the message may carry more text around it.
        EXPECT_NE(error.find(message), std::string::npos) << error;
    }
}

TEST(CheckdOptions, HelpListsBothTablesAndTheExitCode) {
    // The help text must carry the service's own lines, the engine's lines and the exit-code note.
    const std::string help = UsageText();
    for (const char* part :
         {"Usage: vorquel-checkd", "  --listen HOST:PORT", "  --offline, --registry FILE",
          "  --whois-server SUFFIX=HOST[:PORT]", "Exit code 2"}) {
        EXPECT_NE(help.find(part), std::string::npos) << part;
    }
}

}  // namespace
}  // namespace vorquel::checkd
