// vorquel-check against scripted WHOIS servers on loopback (DNS and RDAP
// switched off, every suffix's WHOIS server on loopback): input order under
// concurrency, unknown answers, and a run stopped by Ctrl-C whose cache the
// next run reads.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "tests/cli/check_process.h"
#include "tests/support/scripted_http_server.h"
#include "tests/support/scripted_whois_server.h"

namespace vorquel::cli::testing {
namespace {

using vorquel::testing::ScriptedWhoisReply;
using vorquel::testing::ScriptedWhoisServer;

const char* const kSuffixes[] = {".com", ".net", ".org", ".cn", ".com.cn", ".net.cn", ".org.cn"};

// Every layer on loopback: no DNS, no RDAP, and each suffix's WHOIS server
// the one given or a closed port.
std::vector<std::string> LoopbackOnly(const std::map<std::string, std::string>& servers) {
    std::vector<std::string> args = {"--no-dns", "--no-rdap",       "--whois-interval-ms",
                                     "0",        "--whois-retries", "0"};
    std::string closed = "127.0.0.1:" + std::to_string(vorquel::testing::ClosedPort());
    for (const char* suffix : kSuffixes) {
        auto it = servers.find(suffix);
        args.push_back("--whois-server");
        args.push_back(std::string(suffix) + "=" + (it != servers.end() ? it->second : closed));
    }
    return args;
}

std::string Upper(std::string s) {
    for (char& c : s) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return s;
}

// What the registry's server says: its record for a registered name, its
// not-found answer for any other. The query is "domain NAME.TLD" for the
// Verisign form, the bare domain for the others.
ScriptedWhoisReply Answer(const std::string& query, const std::set<std::string>& registered,
                          std::chrono::milliseconds delay = {}) {
    std::string domain = query.starts_with("domain ") ? query.substr(7) : query;
    if (registered.count(domain) != 0) {
        return ScriptedWhoisReply::Say(
            "   Domain Name: " + Upper(domain) +
                "\r\n   Registry Domain ID: 2138514_DOMAIN_COM-VRSN\r\n"
                "   Registrar WHOIS Server: whois.example-registrar.test\r\n",
            delay);
    }
    if (query.starts_with("domain ")) {
        return ScriptedWhoisReply::Say("No match for domain \"" + Upper(domain) +
                                           "\".\r\n>>> Last update of whois database: "
                                           "2026-12-13T17:00:00Z <<<\r\n",
                                       delay);
    }
    return ScriptedWhoisReply::Say("Domain not found.\r\n", delay);
}

// A registry's WHOIS server holding the given domains, answering at once.
ScriptedWhoisServer::Script Holding(std::set<std::string> registered) {
    return [registered = std::move(registered)](const std::string& query, int) {
        return Answer(query, registered);
    };
}

std::vector<nlohmann::json> JsonLines(const std::string& text) {
    std::vector<nlohmann::json> rows;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        rows.push_back(nlohmann::json::parse(text.substr(start, end - start)));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return rows;
}

constexpr auto kRunDeadline = std::chrono::seconds(60);

TEST(CheckLive, KeepsInputOrderWhenLaterDomainsAreDecidedFirst) {
    // .com answers slowly, .org at once: the .org domains are decided long
    // before the .com ones listed above them.
    const std::set<std::string> registered = {"alpha.com", "beta.org", "gamma.net", "delta.com"};
    ScriptedWhoisServer com([&](const std::string& q, int) {
        return Answer(q, registered, std::chrono::milliseconds(300));
    });
    ScriptedWhoisServer net([&](const std::string& q, int i) {
        return Answer(q, registered, std::chrono::milliseconds(i % 2 == 0 ? 60 : 0));
    });
    ScriptedWhoisServer org(Holding(registered));
    std::vector<std::string> args =
        LoopbackOnly({{".com", com.Address()}, {".net", net.Address()}, {".org", org.Address()}});
    const std::vector<std::string> names = {"alpha", "beta", "gamma", "delta", "epsilon"};
    for (const char* extra :
         {"--tld", "com,net,org", "--format", "jsonl", "--no-cache", "--workers", "8"}) {
        args.push_back(extra);
    }
    args.insert(args.end(), names.begin(), names.end());
    CheckExit run = RunCheck({args}, kRunDeadline);
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.code, 0) << run.out << run.err;

    std::vector<nlohmann::json> rows = JsonLines(run.out);
    ASSERT_EQ(rows.size(), names.size() * 3);
    std::size_t i = 0;
    for (const std::string& name : names) {
        for (const char* suffix : {".com", ".net", ".org"}) {
            std::string domain = name + suffix;
            EXPECT_EQ(rows[i]["domain"], domain) << i;
            EXPECT_EQ(rows[i]["verdict"], registered.count(domain) ? "taken" : "free") << domain;
            EXPECT_EQ(rows[i]["source"], "whois") << domain;
            ++i;
        }
    }
    // The order was the program's doing: the servers finished in another.
    ASSERT_EQ(org.Queries().size(), names.size());
    ASSERT_EQ(com.Queries().size(), names.size());
    EXPECT_LT(org.Queries().back().closed, com.Queries().front().closed);
}

// Domains waiting for their registry's pace hold no worker: with two workers
// and every domain waiting at one of two paced servers, all are decided, and
// none is given up for the time it waited.
TEST(CheckLive, MoreWaitingDomainsThanWorkersAreAllDecided) {
    const std::set<std::string> registered = {"kilo.com", "lima.org"};
    ScriptedWhoisServer com(Holding(registered));
    ScriptedWhoisServer org(Holding(registered));
    std::vector<std::string> args =
        LoopbackOnly({{".com", com.Address()}, {".org", org.Address()}});
    // Each server one query at a time, 150 ms apart.
    auto interval = std::find(args.begin(), args.end(), "--whois-interval-ms");
    ASSERT_NE(interval, args.end());
    *(interval + 1) = "150";
    const std::vector<std::string> names = {"india", "juliet", "kilo",     "lima",
                                            "mike",  "oscar",  "november", "papa"};
    for (const char* extra :
         {"--tld", "com,org", "--format", "jsonl", "--no-cache", "--workers", "2", "-v"}) {
        args.push_back(extra);
    }
    args.insert(args.end(), names.begin(), names.end());
    CheckExit run = RunCheck({args}, kRunDeadline);
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    std::vector<nlohmann::json> rows = JsonLines(run.out);
    ASSERT_EQ(rows.size(), names.size() * 2);
    for (const nlohmann::json& row : rows) {
        const std::string domain = row["domain"];
        EXPECT_EQ(row["verdict"], registered.count(domain) ? "taken" : "free") << domain;
    }
    EXPECT_EQ(com.Queries().size(), names.size());
    EXPECT_EQ(org.Queries().size(), names.size());
    // -v ends with what each server was asked.
    for (const ScriptedWhoisServer* server : {&com, &org}) {
        EXPECT_NE(run.err.find(server->Address() + " (WHOIS): 8 answered, 0 refused for the pace"),
                  std::string::npos)
            << run.err;
    }
}

// The command line builds the same engine as the service: RDAP on by default,
// its servers named by --rdap-server, and --no-rdap switching it off.
TEST(CheckLive, RdapDecidesWhereItCoversUnlessSwitchedOff) {
    using vorquel::testing::ScriptedHttpServer;
    using vorquel::testing::ScriptedReply;
    auto rdap = [](std::string status, std::string body) {
        ScriptedReply reply = ScriptedReply::Body(std::move(body));
        reply.status = std::move(status);
        reply.headers = {"Content-Type: application/rdap+json"};
        return reply;
    };
    ScriptedHttpServer verisignCom(
        rdap("404 Not Found",
             R"({"errorCode":404,"title":"Not Found","rdapConformance":["rdap_level_0"]})"));
    ScriptedHttpServer verisignNet(
        rdap("200 OK", R"({"objectClassName":"domain","ldhName":"ABC.NET",)"
                       R"("status":["active"],"rdapConformance":["rdap_level_0"]})"));
    const std::set<std::string> registered = {"abc.com"};
    ScriptedWhoisServer whois(Holding(registered));
    struct Case {
        const char* label;
        std::vector<std::string> rdapArgs;
        const char* comVerdict;
        const char* netVerdict;
        const char* source;
        std::size_t rdapRequests;  // on each RDAP server
        int whoisQueries;
    };
    const std::vector<std::string> servers = {
        "--rdap-server", ".com=" + verisignCom.Url("/com/v1/"), "--rdap-server",
        ".net=" + verisignNet.Url("/net/v1/")};
    std::vector<std::string> off = servers;
    off.push_back("--no-rdap");
    const Case cases[] = {
        {"rdap", servers, "free", "taken", "rdap", 1, 0},
        {"no-rdap", off, "taken", "free", "whois", 1, 2},  // the counts run on from the case above
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> args = {"--no-dns",
                                         "--whois-interval-ms",
                                         "0",
                                         "--whois-server",
                                         ".com=" + whois.Address(),
                                         "--whois-server",
                                         ".net=" + whois.Address()};
        args.insert(args.end(), c.rdapArgs.begin(), c.rdapArgs.end());
        for (const char* extra : {"--tld", "com,net", "--format", "jsonl", "--no-cache", "abc"}) {
            args.push_back(extra);
        }
        CheckExit run = RunCheck({args}, kRunDeadline);
        ASSERT_TRUE(run.exited) << run.err;
        std::vector<nlohmann::json> rows = JsonLines(run.out);
        ASSERT_EQ(rows.size(), 2u) << run.out << run.err;
        EXPECT_EQ(rows[0]["domain"], "abc.com");
        EXPECT_EQ(rows[0]["verdict"], c.comVerdict);
        EXPECT_EQ(rows[0]["source"], c.source);
        EXPECT_EQ(rows[1]["verdict"], c.netVerdict);
        EXPECT_EQ(rows[1]["source"], c.source);
        EXPECT_EQ(verisignCom.Requests().size(), c.rdapRequests);
        EXPECT_EQ(verisignNet.Requests().size(), c.rdapRequests);
        EXPECT_EQ(whois.Connections(), c.whoisQueries);
    }
}

// Any registry suffix is checked, at the source that covers it; a name under a
// private suffix reaches no server at all, though every one would answer.
TEST(CheckLive, AnyRegistrySuffixIsAskedAndNoPrivateOneIs) {
    using vorquel::testing::ScriptedHttpServer;
    using vorquel::testing::ScriptedReply;
    // A registry's RDAP not-found: 404, its media type, an RDAP error object.
    ScriptedReply notFound = ScriptedReply::Body(
        R"({"errorCode":404,"title":"Not Found","rdapConformance":["rdap_level_0"]})");
    notFound.status = "404 Not Found";
    notFound.headers = {"Content-Type: application/rdap+json"};
    ScriptedHttpServer io(notFound);
    ScriptedHttpServer china(notFound);
    ScriptedHttpServer verisign(notFound);
    ScriptedWhoisServer whois(Holding({}));
    std::vector<std::string> args = {"--no-dns",
                                     "--no-cache",
                                     "--format",
                                     "jsonl",
                                     "--rdap-server",
                                     "io=" + io.Url("/"),
                                     "--rdap-server",
                                     "xn--fiqs8s=" + china.Url("/"),
                                     "--rdap-server",
                                     "com=" + verisign.Url("/"),
                                     "--rdap-server",
                                     "net=" + verisign.Url("/"),
                                     "--whois-server",
                                     ".com=" + whois.Address(),
                                     "--whois-server",
                                     ".net=" + whois.Address(),
                                     "--tld",
                                     "中国,xn--fiqs8s",
                                     "example.io",
                                     "abc.us.com",
                                     "abc.github.io",
                                     "abc.gb.net",
                                     "abc"};
    CheckExit run = RunCheck({args}, kRunDeadline);
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.code, 1) << run.out << run.err;  // some unknown
    std::vector<nlohmann::json> rows = JsonLines(run.out);
    ASSERT_EQ(rows.size(), 5u) << run.out << run.err;
    EXPECT_EQ(rows[0]["domain"], "example.io");
    EXPECT_EQ(rows[0]["verdict"], "free");
    EXPECT_EQ(rows[0]["source"], "rdap");
    const char* privateSuffixes[] = {"us.com", "github.io", "gb.net"};
    for (std::size_t i = 1; i <= 3; ++i) {
        SCOPED_TRACE(rows[i].dump());
        EXPECT_EQ(rows[i]["verdict"], "unknown");
        EXPECT_EQ(rows[i]["source"], "none");
        EXPECT_EQ(rows[i]["reason"],
                  std::string(privateSuffixes[i - 1]) + " is not a registry suffix");
    }
    // The suffix as typed in the row, its A-label in the question.
    EXPECT_EQ(rows[4]["domain"], "abc.中国");
    EXPECT_EQ(rows[4]["verdict"], "free");
    ASSERT_EQ(io.Requests().size(), 1u);
    EXPECT_TRUE(io.Requests()[0].starts_with("GET /domain/example.io ")) << io.Requests()[0];
    ASSERT_EQ(china.Requests().size(), 1u);
    EXPECT_TRUE(china.Requests()[0].starts_with("GET /domain/abc.xn--fiqs8s "))
        << china.Requests()[0];
    EXPECT_EQ(verisign.Requests().size(), 0u);
    EXPECT_EQ(whois.Connections(), 0);
}

// --tld all: what the bootstrap in use and the WHOIS table cover, known only
// once the engine has read them; a private suffix in the table is left out.
TEST(CheckLive, AllIsEverySuffixTheSourcesCover) {
    using vorquel::testing::ScriptedHttpServer;
    using vorquel::testing::ScriptedReply;
    ScriptedReply notFound = ScriptedReply::Body(
        R"({"errorCode":404,"title":"Not Found","rdapConformance":["rdap_level_0"]})");
    notFound.status = "404 Not Found";
    notFound.headers = {"Content-Type: application/rdap+json"};
    ScriptedHttpServer rdap(notFound);
    ScriptedWhoisServer whois([](const std::string&, int) {
        return ScriptedWhoisReply::Say("Domain: abc.de\r\nStatus: free\r\n");
    });
    TempFolder folder;
    std::string bootstrap = folder.Write(
        "dns.json", R"({"version":"1.0","publication":"2026-12-01T00:00:00Z","services":[)"
                    R"([["io","xn--fiqs8s"],[")" +
                        rdap.Url("/") + R"("]]]})");
    std::string table = folder.Write("whois.conf",
                                     "[whois.denic.de]\n"
                                     "suffixes = .de .us.com\n"
                                     "query = -T dn,ace {domain}\n"
                                     "free = line: Status: free\n");
    std::vector<std::string> args = {"--no-dns",
                                     "--no-cache",
                                     "--format",
                                     "jsonl",
                                     "--rdap-bootstrap",
                                     bootstrap,
                                     "--whois-servers",
                                     table,
                                     "--whois-server",
                                     ".de=" + whois.Address(),
                                     "--whois-server",
                                     ".us.com=" + whois.Address(),
                                     "--whois-interval-ms",
                                     "0",
                                     "--tld",
                                     "all",
                                     "abc",
                                     "zz"};
    // Counted before any check: the engine has read its sources by then.
    std::vector<std::string> countArgs = args;
    countArgs.emplace_back("--count");
    CheckExit counted = RunCheck({countArgs}, kRunDeadline);
    ASSERT_TRUE(counted.exited) << counted.err;
    EXPECT_EQ(counted.code, 0) << counted.err;
    EXPECT_EQ(counted.out, "2 names, 6 domains\n");
    EXPECT_EQ(rdap.Requests().size(), 0u);
    EXPECT_EQ(whois.Connections(), 0);

    args.pop_back();  // one name from here on
    CheckExit run = RunCheck({args}, kRunDeadline);
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    std::vector<std::string> domains;
    for (const nlohmann::json& row : JsonLines(run.out)) {
        domains.push_back(row["domain"]);
        EXPECT_EQ(row["verdict"], "free") << row.dump();
    }
    EXPECT_EQ(domains, (std::vector<std::string>{"abc.de", "abc.io", "abc.xn--fiqs8s"}));
    EXPECT_EQ(rdap.Requests().size(), 2u);
    ASSERT_EQ(whois.Queries().size(), 1u);
    EXPECT_EQ(whois.Queries()[0].raw, "-T dn,ace abc.de\r\n");
}

TEST(CheckLive, PrivateSuffixForBareNamesIsBadUsage) {
    CheckExit run =
        RunCheck({{"--no-dns", "--no-rdap", "--tld", "com,us.com", "abc"}}, kRunDeadline);
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.code, 2);
    EXPECT_NE(run.err.find("us.com is not a registry suffix"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
}

TEST(CheckLive, UnanswerableDomainIsUnknownAndTheExitCodeSaysSo) {
    const std::set<std::string> registered = {"abc.org"};
    ScriptedWhoisServer org(Holding(registered));
    // .com goes to a closed port: no answer, so unknown, never free.
    std::vector<std::string> args = LoopbackOnly({{".org", org.Address()}});
    for (const char* extra : {"--tld", "com,org", "--format", "jsonl", "--no-cache", "abc"}) {
        args.push_back(extra);
    }
    CheckExit run = RunCheck({args}, kRunDeadline);
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.code, 1) << run.out << run.err;
    std::vector<nlohmann::json> rows = JsonLines(run.out);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["verdict"], "unknown");
    EXPECT_EQ(rows[1]["verdict"], "taken");
}

// `vorquel-check ... | head -1`: once the reader is gone, no registry is
// asked again (at most the queries already under way finish), and the exit
// status says the results could not be written.
TEST(CheckLive, AReaderThatLeftStopsTheQueries) {
    constexpr int kNames = 400;
    constexpr int kWorkers = 4;
    ScriptedWhoisServer com(
        [&](const std::string& q, int) { return Answer(q, {}, std::chrono::milliseconds(40)); });
    std::vector<std::string> args = LoopbackOnly({{".com", com.Address()}});
    const std::string workers = std::to_string(kWorkers);
    for (const char* extra : {"--tld", "com", "--format", "text", "--workers", workers.c_str()}) {
        args.push_back(extra);
    }
    std::string input;
    for (int i = 0; i < kNames; ++i) {
        input += "reader" + std::to_string(i) + "\n";
    }
    CheckProcess process(CheckSetup{args, input});
    ASSERT_TRUE(process.Started());
    auto deadline = Clock::now() + kRunDeadline;
    ASSERT_TRUE(process.AwaitLines(1, deadline)) << process.OutSoFar();
    process.CloseOutput();
    const std::size_t askedWhenItLeft = com.Queries().size();
    CheckExit run = process.Finish(deadline);
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.code, 3) << run.err;
    const std::size_t askedInAll = com.Queries().size();
    // Noticing takes until the next write or the next look at the pipe (a few
    // hundred milliseconds): a few rounds of the workers' queries at most,
    // against the hundreds a run that went on would ask.
    EXPECT_LE(askedInAll, askedWhenItLeft + 8 * kWorkers)
        << "asked " << askedWhenItLeft << " when the reader left, " << askedInAll << " in all";
    std::printf("[ measured ] %zu of %d names asked when the reader left, %zu in all\n",
                askedWhenItLeft, kNames, askedInAll);
}

// The signals a run is sent in turn, and the exit status that must follow.
struct StopCase {
    std::vector<int> signals;
    int code;
};

class CheckStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(CheckStop, PrintsWhatWasDecidedAndTheNextRunReadsTheCache) {
    const StopCase& c = GetParam();
    TempFolder folder;
    std::string cache = folder.Path() + "/answers.sqlite";
    const std::vector<std::string> names = {"n0", "n1", "n2", "n3", "n4", "n5"};
    const std::set<std::string> registered = {"n0.com", "n2.com", "n4.com"};
    constexpr int kAnswered = 3;  // the server answers the first three, then holds every answer

    std::vector<std::string> decided;  // the domains the first run decided
    {
        ScriptedWhoisServer com([&](const std::string& q, int index) {
            return index < kAnswered ? Answer(q, registered) : ScriptedWhoisReply::Silent();
        });
        std::vector<std::string> args = LoopbackOnly({{".com", com.Address()}});
        for (const char* extra : {"--tld", "com", "--format", "jsonl", "--cache", cache.c_str(),
                                  "--workers", "1", "--whois-timeout-ms", "120000"}) {
            args.push_back(extra);
        }
        args.insert(args.end(), names.begin(), names.end());
        CheckProcess process(CheckSetup{args});
        ASSERT_TRUE(process.Started());
        auto deadline = Clock::now() + kRunDeadline;
        ASSERT_TRUE(process.AwaitLines(kAnswered, deadline)) << process.OutSoFar();
        ASSERT_TRUE(com.WaitForReceived(kAnswered + 1, std::chrono::seconds(30)))
            << "a query is held";
        for (int signal : c.signals) {
            process.Signal(signal);
        }
        CheckExit run = process.Finish(deadline);
        ASSERT_TRUE(run.exited) << run.err;
        EXPECT_EQ(run.code, c.code) << run.err;

        std::vector<nlohmann::json> rows = JsonLines(run.out);
        ASSERT_EQ(rows.size(), names.size()) << "every domain is printed";
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i]["domain"], names[i] + ".com");
            if (i < kAnswered) {
                EXPECT_EQ(rows[i]["verdict"],
                          registered.count(names[i] + ".com") ? "taken" : "free");
                decided.push_back(rows[i]["domain"]);
            } else {
                EXPECT_EQ(rows[i]["verdict"], "unknown") << i;
                EXPECT_EQ(rows[i]["source"], "none") << i << ": no registry answered it";
                EXPECT_EQ(rows[i]["reason"], "not checked") << i;
            }
        }
    }

    // The next run: the decided domains come from the cache, unasked.
    ScriptedWhoisServer com(Holding(registered));
    std::vector<std::string> args = LoopbackOnly({{".com", com.Address()}});
    for (const char* extra : {"--tld", "com", "--format", "jsonl", "--cache", cache.c_str()}) {
        args.push_back(extra);
    }
    args.insert(args.end(), names.begin(), names.end());
    CheckExit run = RunCheck({args}, kRunDeadline);
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    std::vector<nlohmann::json> rows = JsonLines(run.out);
    ASSERT_EQ(rows.size(), names.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::string domain = names[i] + ".com";
        EXPECT_EQ(rows[i]["verdict"], registered.count(domain) ? "taken" : "free") << domain;
        EXPECT_EQ(rows[i]["source"], i < kAnswered ? "cache" : "whois") << domain;
    }
    std::set<std::string> asked;
    for (const auto& q : com.Queries()) {
        asked.insert(q.raw);
    }
    EXPECT_EQ(asked.size(), names.size() - kAnswered);
    for (const std::string& domain : decided) {
        EXPECT_EQ(asked.count("domain " + domain + "\r\n"), 0u) << domain << " was asked again";
    }
}

// The cache file's rows as domain -> status, read by a connection of the test's own.
std::map<std::string, std::string> CacheRows(const std::string& path) {
    std::map<std::string, std::string> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* select = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT domain, status FROM answers", -1, &select, nullptr) ==
            SQLITE_OK) {
            while (sqlite3_step(select) == SQLITE_ROW) {
                rows[reinterpret_cast<const char*>(sqlite3_column_text(select, 0))] =
                    reinterpret_cast<const char*>(sqlite3_column_text(select, 1));
            }
        }
        sqlite3_finalize(select);
    }
    sqlite3_close(db);
    return rows;
}

// Every file under a folder with its bytes, and every folder.
std::map<std::string, std::string> FolderContent(const std::string& folder) {
    std::map<std::string, std::string> content;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_directory()) {
            content[entry.path().string()] = "(folder)";
            continue;
        }
        std::ifstream in(entry.path(), std::ios::binary);
        content[entry.path().string()] =
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return content;
}

// SIGTERM while domains wait on a silent server, and while another program
// holds the cache file's write lock (so decided answers are still waiting
// for the writer): once the lock is let go, every domain the run printed as
// decided is in the cache file with its verdict, and nothing the registry
// did not say.
TEST(CheckLive, SigtermMidRunLeavesEveryDecidedAnswerInTheCacheFile) {
    TempFolder folder;
    std::string cache = folder.Path() + "/answers.sqlite";
    constexpr int kAnswered = 24;  // then every answer is held
    constexpr int kNames = 40;
    std::set<std::string> registered;
    std::vector<std::string> names;
    for (int i = 0; i < kNames; ++i) {
        names.push_back("n" + std::to_string(i));
        if (i % 3 == 0) {
            registered.insert(names.back() + ".com");
        }
    }
    std::promise<void> locked;
    std::shared_future<void> answer = locked.get_future().share();
    ScriptedWhoisServer com([&](const std::string& q, int index) {
        answer.wait_for(std::chrono::seconds(30));  // the cache file is locked first
        return index < kAnswered ? Answer(q, registered) : ScriptedWhoisReply::Silent();
    });
    std::vector<std::string> args = LoopbackOnly({{".com", com.Address()}});
    for (const char* extra : {"--tld", "com", "--format", "jsonl", "--cache", cache.c_str(),
                              "--workers", "8", "--whois-timeout-ms", "120000"}) {
        args.push_back(extra);
    }
    args.insert(args.end(), names.begin(), names.end());
    CheckProcess process(CheckSetup{args});
    ASSERT_TRUE(process.Started());
    auto deadline = Clock::now() + kRunDeadline;
    // The first query shows the run has opened its cache file; lock it then.
    ASSERT_TRUE(com.WaitForReceived(1, std::chrono::seconds(30)));
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(cache.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    locked.set_value();
    ASSERT_TRUE(com.WaitForReceived(kAnswered + 1, std::chrono::seconds(30)))
        << "queries beyond the answered ones are held";
    process.Signal(SIGTERM);
    // Every row printed: the run is on its way out, its answers still pending.
    ASSERT_TRUE(process.AwaitLines(kNames, deadline)) << process.OutSoFar();
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    CheckExit run = process.Finish(deadline);
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.code, 143) << run.err;

    std::map<std::string, std::string> inFile = CacheRows(cache);
    std::size_t decided = 0;
    for (const nlohmann::json& row : JsonLines(run.out)) {
        std::string domain = row["domain"];
        std::string verdict = row["verdict"];
        if (verdict == "free" || verdict == "taken") {
            ++decided;
            EXPECT_EQ(inFile[domain], verdict) << domain << " was printed decided";
        }
    }
    EXPECT_GT(decided, 1u) << run.out;
    // An answer that came back just as the stop was taken may be kept though
    // its row says "not checked"; every kept answer is the registry's.
    for (const auto& [domain, status] : inFile) {
        EXPECT_EQ(status, registered.count(domain) ? "taken" : "free") << domain;
    }
    EXPECT_LE(inFile.size(), static_cast<std::size_t>(kAnswered));
}

// Answers from servers named on the command line are not the registries'
// word for later runs: such a run neither reads the default cache file (its
// "registered" row for abc.com is not used) nor writes it (byte-identical),
// nor creates one.
TEST(CheckLive, EndpointOptionsLeaveTheDefaultCacheFileAlone) {
    TempFolder xdg;
    std::string folder = xdg.Path() + "/vorquel";
    std::filesystem::create_directories(folder);
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((folder + "/answers.sqlite").c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db,
                               "CREATE TABLE answers (domain TEXT PRIMARY KEY, status TEXT NOT "
                               "NULL, expires INTEGER NOT NULL);"
                               "INSERT INTO answers VALUES ('abc.com', 'taken', 4102444800)",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    const std::map<std::string, std::string> before = FolderContent(xdg.Path());
    TempFolder emptyXdg;

    ScriptedWhoisServer com(Holding({}));
    for (const std::string& cacheHome : {xdg.Path(), emptyXdg.Path()}) {
        SCOPED_TRACE(cacheHome);
        std::vector<std::string> args = LoopbackOnly({{".com", com.Address()}});
        for (const char* extra : {"--tld", "com", "--format", "jsonl", "abc", "xyz"}) {
            args.push_back(extra);
        }
        CheckSetup setup(args);
        setup.env = {{"XDG_CACHE_HOME", cacheHome}};
        CheckExit run = RunCheck(setup, kRunDeadline);
        ASSERT_TRUE(run.exited) << run.err;
        EXPECT_EQ(run.code, 0) << run.out << run.err;
        std::vector<nlohmann::json> rows = JsonLines(run.out);
        ASSERT_EQ(rows.size(), 2u) << run.out;
        for (const nlohmann::json& row : rows) {
            EXPECT_EQ(row["verdict"], "free") << row.dump();
            EXPECT_EQ(row["source"], "whois") << row.dump();
        }
    }
    EXPECT_EQ(FolderContent(xdg.Path()), before);
    EXPECT_TRUE(std::filesystem::is_empty(emptyXdg.Path()));
    EXPECT_EQ(com.Queries().size(), 4u);
}

// A path that is not a regular file is refused before SQLite opens it, with
// what to do instead and the program's name.
TEST(CheckLive, CacheThatIsNotARegularFileIsRefused) {
    const bool journalBefore = std::filesystem::exists("/dev/null-journal");
    TempFolder folder;
    ScriptedWhoisServer com(Holding({}));
    for (const std::string& path : {std::string("/dev/null"), folder.Path()}) {
        SCOPED_TRACE(path);
        std::vector<std::string> args = LoopbackOnly({{".com", com.Address()}});
        for (const char* extra : {"--tld", "com", "--cache", path.c_str(), "abc"}) {
            args.push_back(extra);
        }
        CheckExit run = RunCheck({args}, kRunDeadline);
        ASSERT_TRUE(run.exited) << run.err;
        EXPECT_EQ(run.code, 2) << run.err;
        EXPECT_TRUE(run.err.starts_with("vorquel-check: ")) << run.err;
        EXPECT_NE(run.err.find("not a regular file"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("--no-cache"), std::string::npos) << run.err;
    }
    EXPECT_EQ(std::filesystem::exists("/dev/null-journal"), journalBefore);
    EXPECT_EQ(com.Connections(), 0);
}

// Ctrl-C while the run waits at start-up for a cache file another program
// has locked ends it at once, as a stop (130), not after the lock wait as
// bad input.
TEST(CheckLive, CtrlCDuringTheWaitForALockedCacheEndsTheRun) {
    TempFolder folder;
    std::string cache = folder.Path() + "/answers.sqlite";
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(cache.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(other, "BEGIN EXCLUSIVE; CREATE TABLE held (x)", nullptr, nullptr, nullptr),
        SQLITE_OK);
    ScriptedWhoisServer com(Holding({}));
    std::vector<std::string> args = LoopbackOnly({{".com", com.Address()}});
    for (const char* extra : {"--tld", "com", "--cache", cache.c_str(), "abc"}) {
        args.push_back(extra);
    }
    CheckProcess process(CheckSetup{args});
    ASSERT_TRUE(process.Started());
    auto deadline = Clock::now() + kRunDeadline;
    ASSERT_TRUE(process.AwaitError("waiting for the cache file " + cache, deadline));
    process.Signal(SIGINT);
    CheckExit run = process.Finish(deadline);
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.code, 130) << run.err;
    EXPECT_NE(run.err.find("vorquel-check: stopped while waiting for the cache file"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(com.Connections(), 0);
}

// SIGHUP is a closed terminal or SSH session: the run ends as on Ctrl-C, with
// every decided row printed. SIGUSR1 and SIGUSR2 change nothing.
INSTANTIATE_TEST_SUITE_P(Signals, CheckStop,
                         ::testing::Values(StopCase{{SIGINT}, 130}, StopCase{{SIGTERM}, 143},
                                           StopCase{{SIGHUP}, 129},
                                           StopCase{{SIGUSR1, SIGUSR2, SIGINT}, 130}));

}  // namespace
}  // namespace vorquel::cli::testing
