// The pieces of the service's HTTP front that need no socket: how a request's
// body framing is judged and how request data is written into the log.
#include <gtest/gtest.h>

#include <chrono>
#include <tuple>

#include "service/body_framing.h"
#include "service/log_text.h"
#include "service/log_throttle.h"
#include "service/open_file_budget.h"

namespace vorquel::checkd {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Each case gives JudgeBodyFraming a header list and an HTTP version. The cases show the rules:
// header names match in any case, and blanks around a length are allowed. A duplicate
// Content-Length is refused even when both values agree. Chunked must appear once over all fields
// and come last. A non-chunked coding gets 501, not 400.
TEST(BodyFraming, OneLengthOrChunkedAloneIsReadAndEverythingAmbiguousIsRefused) {
    struct Case {
        const char* what;
        Headers headers;
        const char* version;
        // Zero when the framing is accepted, otherwise the HTTP status the verdict must carry.
        int status;
    };
    const std::vector<Case> cases{
        {"no body headers", {{"Host", "x"}}, "HTTP/1.1", 0},
        {"one length", {{"Content-Length", "18"}}, "HTTP/1.1", 0},
        {"one length, other case and blanks", {{"content-length", " 18 "}}, "HTTP/1.0", 0},
        {"chunked", {{"Transfer-Encoding", "chunked"}}, "HTTP/1.1", 0},
        {"chunked in capitals", {{"TRANSFER-ENCODING", "Chunked"}}, "HTTP/1.1", 0},
        {"two different lengths",
         {{"Content-Length", "18"}, {"Content-Length", "5"}},
         "HTTP/1.1",
         400},
        {"the same length twice",
         {{"Content-Length", "18"}, {"content-length", "18"}},
         "HTTP/1.1",
         400},
        {"a length that is no number", {{"Content-Length", "+18"}}, "HTTP/1.1", 400},
        {"an empty length", {{"Content-Length", ""}}, "HTTP/1.1", 400},
        {"length beside chunked",
         {{"Content-Length", "3"}, {"Transfer-Encoding", "chunked"}},
         "HTTP/1.1",
         400},
        {"chunked before length",
         {{"Transfer-Encoding", "chunked"}, {"Content-Length", "3"}},
         "HTTP/1.1",
         400},
        {"chunked in HTTP/1.0", {{"Transfer-Encoding", "chunked"}}, "HTTP/1.0", 400},
        {"chunked not last", {{"Transfer-Encoding", "chunked, gzip"}}, "HTTP/1.1", 400},
        {"no coding at all", {{"Transfer-Encoding", " , "}}, "HTTP/1.1", 400},
        {"chunked twice in one field",
         {{"Transfer-Encoding", "chunked, chunked"}},
         "HTTP/1.1",
         400},
        {"chunked twice in two fields",
         {{"Transfer-Encoding", "chunked"}, {"Transfer-Encoding", "chunked"}},
         "HTTP/1.1",
         400},
        {"gzip then chunked", {{"Transfer-Encoding", "gzip, chunked"}}, "HTTP/1.1", 501},
        {"gzip then chunked in two fields",
         {{"Transfer-Encoding", "gzip"}, {"Transfer-Encoding", "chunked"}},
         "HTTP/1.1",
         501},
    };
    for (const Case& c : cases) {
        // Labels any failure inside this loop with the case's description.
        SCOPED_TRACE(c.what);
        FramingVerdict verdict = JudgeBodyFraming(c.headers, c.version);
        EXPECT_EQ(verdict.status, c.status);
        // A reason must be present exactly when the framing is refused, so every refusal can
        // explain itself; it is streamed out on failure.
        EXPECT_EQ(verdict.reason.empty(), c.status == 0) << verdict.reason;
    }
}

// Bytes from 0x21 to 0x7E pass through, except the backslash. Every other byte becomes \x and two
// upper-case hex digits, including space, DEL, NUL and high bytes. Escaping the backslash (\x5C)
// keeps a literal backslash from reading as an escape. Escaping the newline and space keeps a
// forged request line from starting a log line of its own. Quotes and angle brackets are left as
// they are.
TEST(LogText, EveryByteOutsideVisibleAsciiAndTheBackslashIsWrittenAsHex) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"/whois/mcheck.net", "/whois/mcheck.net"},
        {"/a\nPOST /forged 200", "/a\\x0APOST\\x20/forged\\x20200"},
        {"/\x1B[31mred", "/\\x1B[31mred"},
        {std::string("/a\0b", 4), "/a\\x00b"},
        {"/\xD6\xD0\xCE\xC4", "/\\xD6\\xD0\\xCE\\xC4"},  // GBK bytes
        {"/back\\slash", "/back\\x5Cslash"},
        {"\r\t\x7F", "\\x0D\\x09\\x7F"},
        {"\"quoted\"<>", "\"quoted\"<>"},
        {"", ""},
    };
    for (const auto& [in, want] : cases) {
        // The raw input is streamed so a failing case shows which bytes went in.
        EXPECT_EQ(EscapeRequestData(in), want) << in;
    }
}

// Escapes are decoded in either hex case, and everything from '?' on is dropped. A malformed
// escape is kept literally rather than refused: "/%41%" gives "/A%", and "/%4" and "/%G1" stay as
// sent. '+' stays '+', unlike form decoding.
TEST(LogText, TargetPathIsDecodedUpToTheQuery) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"/whois/mcheck.net", "/whois/mcheck.net"},
        {"/a%0Ab", "/a\nb"},
        {"/a%00b", std::string("/a\0b", 4)},
        {"/%d6%D0", "/\xD6\xD0"},
        {"/a?x=%0A", "/a"},
        {"/%41%", "/A%"},
        {"/%4", "/%4"},
        {"/%G1%1G", "/%G1%1G"},
        {"/a+b", "/a+b"},
    };
    for (const auto& [in, want] : cases) {
        EXPECT_EQ(DecodeTargetPath(in), want) << in;
    }
}

// With a 1000 ms interval, "a" at 5 s passes. "b" at 5.010 s and "c" at 5.999 s are dropped and
// counted. "d" at 6 s, a full interval after "a", passes and reports the 2 drops. "e" at 9 s
// passes with no note, since nothing was dropped after "d".
TEST(LogThrottle, AtMostOneLineAnIntervalAndTheNextSaysHowManyWereDropped) {
    using namespace std::chrono_literals;
    LogThrottle throttle(1000ms);
    // The times are passed in explicitly, so the test needs no real waiting.
    LogThrottle::Clock::time_point t0{};
    EXPECT_EQ(throttle.Pass("a", t0 + 5s), "a");
    EXPECT_EQ(throttle.Pass("b", t0 + 5s + 10ms), std::nullopt);
    EXPECT_EQ(throttle.Pass("c", t0 + 5s + 999ms), std::nullopt);
    EXPECT_EQ(throttle.Pass("d", t0 + 6s), "d (2 more diagnostics dropped)");
    EXPECT_EQ(throttle.Pass("e", t0 + 9s), "e");
}

TEST(OpenFileBudget, ConnectionsLeaveRoomForTheServiceOwnDescriptors) {
    // At a limit of 1024, 960 connections are held. At 320 exactly 256 fit, and at 319 one fewer.
    // Small limits still give at least one connection, even a limit of 0. RLIM_INFINITY imposes no
    // cap.
    const std::vector<std::tuple<rlim_t, unsigned, unsigned>> cases{
        // open-file limit, connections wanted -> connections held
        {1024, 256, 256}, {1024, 65535, 960}, {320, 256, 256},
        {319, 256, 255},  {64, 65535, 32},    {3, 10, 2},
        {1, 10, 1},       {0, 10, 1},         {RLIM_INFINITY, 65535, 65535},
    };
    for (const auto& [limit, wanted, held] : cases) {
        // Both inputs are streamed so a failing row can be identified.
        EXPECT_EQ(ConnectionsWithin(limit, wanted), held) << limit << " " << wanted;
    }
}

}  // namespace
}  // namespace vorquel::checkd
