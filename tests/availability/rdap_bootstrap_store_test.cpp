// Keeping a fresh copy of the RDAP bootstrap file, against a scripted loopback
// server standing for IANA's: downloaded when missing, asked again at most
// once a day and then conditionally, the last good copy kept when a download
// fails or does not parse, the bundled snapshot without any copy.
#include "availability/rdap_bootstrap_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/scripted_http_server.h"

namespace vorquel::availability {
namespace {

namespace fs = std::filesystem;
using testing::ScriptedHttpServer;
using testing::ScriptedReply;
using namespace std::chrono_literals;

// IANA's file in its own shape: a description, a publication time, services
// that list several entries, an IDN entry.
constexpr const char* kServed = R"({
  "description": "RDAP bootstrap file for Domain Name System registrations",
  "publication": "2026-06-26T18:00:02Z",
  "services": [
    [["ai", "info", "live"], ["https://rdap.identitydigital.services/rdap/"]],
    [["com"], ["https://rdap.verisign.com/com/v1/"]],
    [["xn--kpry57d"], ["https://ccrdap.twnic.tw/taiwan/"]]
  ],
  "version": "1.0"
})";

// A later publication listing only com; it is served once a day has passed, so the test can tell a
// renewed copy from the first one by its publication time and bytes.
constexpr const char* kLater = R"({
  "description": "RDAP bootstrap file for Domain Name System registrations",
  "publication": "2026-07-01T18:00:01Z",
  "services": [[["com"], ["https://rdap.verisign.com/com/v1/"]]],
  "version": "1.0"
})";

// The small snapshot a build ships, written by each test into its folder.
constexpr const char* kBundled = R"({
  "publication": "2026-01-01T00:00:00Z",
  "services": [[["org"], ["https://rdap.publicinterestregistry.org/rdap/"]]],
  "version": "1.0"
})";

// The validator handed out with every full download, which the store must send back unchanged in
// If-None-Match.
constexpr const char* kEtag = "\"6a7c1f2e-1d4b\"";
// Sent with every full download and expected back verbatim as If-Modified-Since on the conditional
// request.
constexpr const char* kLastModified = "Fri, 26 Jun 2026 18:00:02 GMT";

// Builds a reply with the given status and body, and always attaches both validators, so that any
// successful download leaves the store something to ask conditionally with next time.
ScriptedReply Served(std::string status, std::string body) {
    ScriptedReply reply = ScriptedReply::Body(std::move(body));
    reply.status = std::move(status);
    reply.headers = {"Content-Type: application/json", std::string("ETag: ") + kEtag,
                     std::string("Last-Modified: ") + kLastModified};
    return reply;
}

// A 304 with no body that carries only the ETag; the store must keep its existing copy and treat
// the answer as a completed check.
ScriptedReply NotModified() {
    ScriptedReply reply = ScriptedReply::Body("");
    reply.status = "304 Not Modified";
    reply.headers = {std::string("ETag: ") + kEtag};
    return reply;
}

// Reads the whole file in binary mode so the stored copy can be compared byte for byte with what
// the server sent.
std::string ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Matches a whole header line exactly, so the name, the ": " separator and the value must all
// agree with what the store sent.
bool HasHeader(const std::string& request, const std::string& line) {
    const auto lines = testing::RequestHeaderLines(request);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Each test gets a fresh temporary root holding the bundled snapshot, plus its own scripted server
// whose default reply is a full 200 download.
class BootstrapStore : public ::testing::Test {
  protected:
    BootstrapStore() {
        // mkdtemp rewrites the XXXXXX in place, so the template must sit in a writable array
        // rather than a string literal.
        char name[] = "/tmp/vorquel-bootstrap-XXXXXX";
        root_ = mkdtemp(name);
        // The bundled snapshot is written before any test runs, so the fallback path always has a
        // file to read.
        std::ofstream(root_ / "bundled.json") << kBundled;
    }
    // Removing the whole tree also deletes the cache folder and any copy the store wrote, so no
    // state carries over between tests.
    ~BootstrapStore() override { fs::remove_all(root_); }

    // Built fresh on every call and pointed at this test's server; the cache folder is two levels
    // below the root, so the store itself has to create it.
    BootstrapSource Source() const {
        BootstrapSource source;
        source.url = server_.Url("/rdap/dns.json");
        source.cacheFolder = root_ / "cache" / "vorquel";
        source.bundled = root_ / "bundled.json";
        source.downloadTimeout = 5s;
        return source;
    }
    // The copy's path depends on the source URL, which includes the server's port; the fixture
    // asks the store for it rather than hard-coding a file name.
    fs::path Copy() const { return BootstrapCopyPath(Source().cacheFolder, Source().url); }

    // With no script pushed, every request gets the full kServed file with both validators.
    ScriptedHttpServer server_{Served("200 OK", kServed)};
    fs::path root_;
    // A fixed instant passed as "now", so the day-old checks below depend only on the offsets
    // added to it and never on the wall clock.
    const std::chrono::system_clock::time_point start_ =
        std::chrono::system_clock::from_time_t(1'780'000'000);
};

// The first load finds no copy, downloads once and stores it; loads 1 hour and 23 hours later stay
// within the day, so they read the copy without contacting the server.
TEST_F(BootstrapStore, AMissingCopyIsDownloadedOnceAndKeptForADay) {
    const BootstrapInUse first = LoadBootstrap(Source(), start_);
    ASSERT_TRUE(first.bootstrap) << first.error;
    EXPECT_TRUE(first.downloaded);
    EXPECT_TRUE(first.trouble.empty()) << first.trouble;
    EXPECT_EQ(first.bootstrap->Publication(), "2026-06-26T18:00:02Z");
    EXPECT_EQ(first.bootstrap->BaseUrlFor("example.xn--kpry57d"),
              "https://ccrdap.twnic.tw/taiwan/");
    // The copy is the served text unchanged, not a re-serialised form of it.
    EXPECT_EQ(ReadFile(Copy()), kServed);
    ASSERT_EQ(server_.Requests().size(), 1u);
    EXPECT_EQ(testing::RequestLine(server_.Requests()[0]), "GET /rdap/dns.json HTTP/1.1");
    // The folder is the user's alone, and so is the copy.
    struct stat info {};
    // The folder must be exactly 0700; for the copy, the test only requires that no group or other
    // permission bits are set.
    ASSERT_EQ(stat(Source().cacheFolder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(Copy().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0077, 0u);

    for (auto later : {1h, 23h}) {
        const BootstrapInUse fresh = LoadBootstrap(Source(), start_ + later);
        ASSERT_TRUE(fresh.bootstrap);
        EXPECT_FALSE(fresh.downloaded);
        EXPECT_EQ(fresh.bootstrap->BaseUrlFor("ai"), "https://rdap.identitydigital.services/rdap/");
        // origin names the copy's path, which shows the answer came from disk and not from the
        // network.
        EXPECT_NE(fresh.origin.find(Copy().string()), std::string::npos) << fresh.origin;
    }
    EXPECT_EQ(server_.Requests().size(), 1u);
}

// Past a day the store sends a conditional request; a 304 resets the day without a download, and
// the next 200 after that replaces the copy.
TEST_F(BootstrapStore, ADayOldCopyIsAskedForConditionally) {
    ASSERT_TRUE(LoadBootstrap(Source(), start_).downloaded);

    server_.Push(NotModified());
    // 25 hours after the first download, one hour past the day, so a second request is expected.
    const BootstrapInUse unchanged = LoadBootstrap(Source(), start_ + 25h);
    ASSERT_TRUE(unchanged.bootstrap);
    EXPECT_FALSE(unchanged.downloaded);
    EXPECT_TRUE(unchanged.trouble.empty()) << unchanged.trouble;
    EXPECT_EQ(unchanged.bootstrap->Publication(), "2026-06-26T18:00:02Z");
    ASSERT_EQ(server_.Requests().size(), 2u);
    EXPECT_TRUE(HasHeader(server_.Requests()[1], std::string("If-None-Match: ") + kEtag))
        << server_.Requests()[1];
    EXPECT_TRUE(
        HasHeader(server_.Requests()[1], std::string("If-Modified-Since: ") + kLastModified))
        << server_.Requests()[1];

    // The 304 counts as a check: the next day starts from it.
    LoadBootstrap(Source(), start_ + 26h);
    // 26 hours is only one hour after the 304 at 25 hours, so no third request is sent.
    EXPECT_EQ(server_.Requests().size(), 2u);

    server_.Push(Served("200 OK", kLater));
    // 50 hours is 25 hours after the 304, so the store asks again; this time the pushed 200
    // carries kLater.
    const BootstrapInUse renewed = LoadBootstrap(Source(), start_ + 50h);
    ASSERT_TRUE(renewed.bootstrap);
    EXPECT_TRUE(renewed.downloaded);
    EXPECT_EQ(renewed.bootstrap->Publication(), "2026-07-01T18:00:01Z");
    // The renewed body overwrites the old copy at the same path.
    EXPECT_EQ(ReadFile(Copy()), kLater);
}

// One failing download: label names the instance, reply is what the server answers, and says must
// appear in the reported trouble.
struct BadDownload {
    const char* label;
    ScriptedReply reply;
    const char* says;  // part of the logged trouble
};

// gtest prints the parameter as its label instead of dumping the reply's bytes.
void PrintTo(const BadDownload& c, std::ostream* out) {
    *out << c.label;
}

class BadDownloads : public BootstrapStore, public ::testing::WithParamInterface<BadDownload> {};

// After a good first download, a failed refresh at 25 hours must still serve the old copy, report
// the trouble once, and leave the file untouched.
TEST_P(BadDownloads, KeepTheLastGoodCopyAndAreReportedOnce) {
    ASSERT_TRUE(LoadBootstrap(Source(), start_).downloaded);
    // SetDefault replaces the default reply, so every later request gets the bad one, not just the
    // next.
    server_.SetDefault(GetParam().reply);

    const BootstrapInUse kept = LoadBootstrap(Source(), start_ + 25h);
    ASSERT_TRUE(kept.bootstrap) << kept.error;
    EXPECT_FALSE(kept.downloaded);
    EXPECT_EQ(kept.bootstrap->BaseUrlFor("ai"), "https://rdap.identitydigital.services/rdap/");
    EXPECT_NE(kept.trouble.find(GetParam().says), std::string::npos) << kept.trouble;
    // A failed or unparsable body never overwrites the last good copy.
    EXPECT_EQ(ReadFile(Copy()), kServed);
    EXPECT_EQ(server_.Requests().size(), 2u);

    // Not asked, nor reported, again within the day.
    const BootstrapInUse next = LoadBootstrap(Source(), start_ + 26h);
    EXPECT_TRUE(next.trouble.empty()) << next.trouble;
    EXPECT_EQ(server_.Requests().size(), 2u);
}

// Covers HTTP errors, 200 bodies that are not a bootstrap file, a body cut off after 40 bytes, and
// a connection closed with no answer; the lambda names each instance by its label.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadDownloads,
    ::testing::Values(
        BadDownload{"ServerError", Served("503 Service Unavailable", ""), "HTTP 503"},
        BadDownload{"NotFound", Served("404 Not Found", "<html>Not Found</html>"), "HTTP 404"},
        BadDownload{"HtmlPage", Served("200 OK", "<html><body>Maintenance</body></html>"),
                    "not a JSON object"},
        BadDownload{"NoServices", Served("200 OK", R"({"version":"1.0","services":[]})"),
                    "no services"},
        BadDownload{"CutShort", ScriptedReply::Partial(kServed, 40, ScriptedReply::After::Close),
                    "failed"},
        BadDownload{"ClosedWithoutAnswer", ScriptedReply::CloseWithoutAnswer(), "failed"}),
    [](const auto& info) { return std::string(info.param.label); });

// With no copy on disk and a failing server, the bundled snapshot answers, the trouble names the
// HTTP status, and no copy is written.
TEST_F(BootstrapStore, WithoutAnyCopyTheBundledSnapshotServes) {
    server_.SetDefault(Served("503 Service Unavailable", ""));
    const BootstrapInUse bundled = LoadBootstrap(Source(), start_);
    ASSERT_TRUE(bundled.bootstrap) << bundled.error;
    EXPECT_NE(bundled.origin.find("bundled snapshot"), std::string::npos) << bundled.origin;
    EXPECT_EQ(bundled.bootstrap->Publication(), "2026-01-01T00:00:00Z");
    EXPECT_NE(bundled.trouble.find("HTTP 503"), std::string::npos) << bundled.trouble;
    EXPECT_FALSE(fs::exists(Copy()));
}

// A user-named file is read as given: no request is sent and the cache folder is never created.
TEST_F(BootstrapStore, AFileOfTheUsersOwnIsUsedAndNothingDownloaded) {
    BootstrapSource source = Source();
    source.file = (root_ / "bundled.json").string();
    const BootstrapInUse own = LoadBootstrap(source, start_);
    ASSERT_TRUE(own.bootstrap) << own.error;
    EXPECT_EQ(own.bootstrap->BaseUrlFor("org"), "https://rdap.publicinterestregistry.org/rdap/");
    EXPECT_FALSE(own.downloaded);
    EXPECT_EQ(server_.Requests().size(), 0u);
    EXPECT_FALSE(fs::exists(source.cacheFolder));

    // A missing user file is an error that names the path; the store neither falls back to the
    // bundled snapshot nor downloads.
    source.file = (root_ / "missing.json").string();
    const BootstrapInUse missing = LoadBootstrap(source, start_);
    EXPECT_FALSE(missing.bootstrap);
    EXPECT_NE(missing.error.find("missing.json"), std::string::npos) << missing.error;
    EXPECT_EQ(server_.Requests().size(), 0u);
}

// A mirror's file never stands in for IANA's: each source has its own copy.
TEST_F(BootstrapStore, EachSourceKeepsItsOwnCopy) {
    // The IANA URL maps to the fixed name rdap-dns.json, while the test server's URL and a
    // mirror's URL each get a different name in the same folder.
    const fs::path folder = Source().cacheFolder;
    EXPECT_EQ(BootstrapCopyPath(folder, kIanaRdapBootstrapUrl), folder / "rdap-dns.json");
    EXPECT_NE(Copy(), folder / "rdap-dns.json");
    EXPECT_NE(BootstrapCopyPath(folder, "https://mirror.example/dns.json"), Copy());
    EXPECT_EQ(Copy().parent_path(), folder);
}

}  // namespace
}  // namespace vorquel::availability
