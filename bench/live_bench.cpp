// The engine's WHOIS layer and the check service against scripted WHOIS
// servers on loopback.
//
// 1. One form with all seven suffixes, every server answering after a delay
//    (200 ms): the page time beside the slowest single answer and the sum of
//    all seven, first with one server per suffix (only the concurrency shows),
//    then with the registries' real layout and the data file's intervals
//    (.com/.net share one server, the four .cn suffixes another, 1 s apart).
// 2. Repeated names answered from the cache: pages per second, calling the
//    source directly and through vorquel-checkd over HTTP, each beside its
//    reference (the same names before they were cached; the service with its
//    bundled offline registry).
//
//   live_bench [--delay-ms N] [--names N]
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "availability/answer_cache.h"
#include "availability/engine.h"
#include "availability/whois_layer.h"
#include "bench/bench_arguments.h"
#include "protocol/check_form.h"
#include "tests/service/checkd_process.h"
#include "tests/support/scripted_whois_server.h"

namespace {

using namespace vorquel::availability;
using vorquel::checkd::testing::Checkd;
using vorquel::checkd::testing::SampleRegistryPath;
using vorquel::testing::ScriptedWhoisReply;
using vorquel::testing::ScriptedWhoisServer;
namespace protocol = vorquel::protocol;

// An engine deciding from WHOIS and its memory cache, one batch per Check.
class Live {
  public:
    // Only the cache and WHOIS layers are set here; every other member of EngineLayers keeps its
    // default. Each Live therefore has its own cache, and that cache lives as long as the Live
    // object.
    Live(WhoisDirectory directory, WhoisTuning tuning)
        : engine_(Layers(std::move(directory), tuning)) {}
    // Asks the same name under every suffix given, as one batch to Decide. The verdicts come back
    // in the order Decide returns its decisions.
    std::vector<Verdict> Check(const std::string& name, const std::vector<std::string>& suffixes) {
        std::vector<DomainQuery> queries;
        for (const std::string& suffix : suffixes) {
            queries.push_back({name, suffix});
        }
        std::vector<Verdict> verdicts;
        for (const Decision& d : engine_.Decide(std::move(queries))) {
            verdicts.push_back(d.evidence.verdict);
        }
        return verdicts;
    }

  private:
    // A new AnswerCache is made for each Live, so no two Live objects share answers. CachedNames
    // relies on this: the second pass over a Live finds what its own first pass stored.
    static EngineLayers Layers(WhoisDirectory directory, WhoisTuning tuning) {
        EngineLayers layers;
        layers.cache = std::make_shared<AnswerCache>();
        layers.whois = std::make_shared<WhoisLayer>(std::move(directory), tuning);
        return layers;
    }
    Engine engine_;
};

// The window's seven suffixes, in the form's order.
const std::vector<std::string> kSuffixes = [] {
    std::vector<std::string> suffixes;
    // Built once, at static initialisation, from protocol::kSuffixTable. SevenSuffixPage expects
    // this list to give exactly seven Free verdicts.
    for (const protocol::SuffixRow& row : protocol::kSuffixTable) {
        suffixes.emplace_back(row.suffix);
    }
    return suffixes;
}();

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Answers every query as "not registered" in its registry's words.
ScriptedWhoisServer::Script NotFound(std::chrono::milliseconds delay) {
    // The wording depends on the query's form. A query starting with "domain " loses those 7
    // characters and is upper-cased, so "domain benchname.com" gets No match for domain
    // "BENCHNAME.COM". Any other query ending in ".org" gets "Domain not found.", and everything
    // else gets "No matching record.". The int argument is ignored, and every reply waits the same
    // delay.
    return [delay](const std::string& query, int) {
        std::string text;
        if (query.starts_with("domain ")) {
            std::string domain = query.substr(7);
            for (char& c : domain) {
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            }
            text = "No match for domain \"" + domain + "\".\r\n";
        } else if (query.ends_with(".org")) {
            text = "Domain not found.\r\n";
        } else {
            text = "No matching record.\r\n";
        }
        return ScriptedWhoisReply::Say(text, delay);
    };
}

// Starts from the default WHOIS servers file and applies each override as "suffix=address". Any
// load or override error prints and exits with 1, so no measurement runs on a half-built
// directory.
WhoisDirectory Directory(const std::vector<std::pair<std::string, std::string>>& overrides) {
    WhoisDirectory d;
    std::string error;
    if (!LoadWhoisDirectory(DefaultWhoisServersFile(), &d, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(1);
    }
    for (const auto& [suffix, address] : overrides) {
        if (!OverrideWhoisServer(suffix + "=" + address, &d, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::exit(1);
        }
    }
    return d;
}

// Each case sits in its own block, so its servers and its Live are destroyed before the next case
// starts.
void SevenSuffixPage(std::chrono::milliseconds delay) {
    std::printf("== one form, seven suffixes, every answer after %lld ms ==\n",
                static_cast<long long>(delay.count()));
    {
        // The servers are declared before live, so they outlive it: live is destroyed first at the
        // end of the block.
        std::vector<std::unique_ptr<ScriptedWhoisServer>> servers;
        std::vector<std::pair<std::string, std::string>> overrides;
        for (const std::string& suffix : kSuffixes) {
            servers.push_back(std::make_unique<ScriptedWhoisServer>(NotFound(delay)));
            overrides.emplace_back(suffix, servers.back()->Address());
        }
        Live live(Directory(overrides), WhoisTuning{});
        auto start = Clock::now();
        // The page time is set against the slowest answer and the sum of all answers. With the
        // default 200 ms delay, fully concurrent queries give a page of about 200 ms (page/slowest
        // near 1). Strictly one-by-one queries would approach the sum of about 1400 ms (ratio near
        // 7).
        auto answers = live.Check("benchname", kSuffixes);
        double page = Ms(Clock::now() - start);
        double slowest = 0, sum = 0;
        // Every query each server recorded counts, from its opening to its closing, in both the
        // maximum and the total.
        for (auto& s : servers) {
            for (auto& q : s->Queries()) {
                slowest = std::max(slowest, Ms(q.closed - q.opened));
                sum += Ms(q.closed - q.opened);
            }
        }
        std::printf(
            "  one server per suffix:   page %7.1f ms | slowest answer %7.1f ms | sum %7.1f ms"
            " | page/slowest %.2f\n",
            page, slowest, sum, page / slowest);
        // Any verdict other than Free, or a count other than seven, is reported but does not stop
        // the run.
        if (std::count(answers.begin(), answers.end(), Verdict::Free) != 7) {
            std::printf("  (not all seven answered free!)\n");
        }
    }
    {
        // Seven suffixes share three servers, so queries to one server are spaced by the
        // directory's intervals, not run side by side.
        ScriptedWhoisServer verisign(NotFound(delay)), pir(NotFound(delay)), cnnic(NotFound(delay));
        Live live(Directory({{".com", verisign.Address()},
                             {".net", verisign.Address()},
                             {".org", pir.Address()},
                             {".cn", cnnic.Address()},
                             {".com.cn", cnnic.Address()},
                             {".net.cn", cnnic.Address()},
                             {".org.cn", cnnic.Address()}}),
                  WhoisTuning{});
        auto start = Clock::now();
        live.Check("benchname", kSuffixes);
        double page = Ms(Clock::now() - start);
        // The printed bound is 4 answers of delay plus 3 gaps of 1000 ms between the four .cn
        // queries. With 200 ms that is 4*200 + 3*1000 = 3800 ms.
        std::printf(
            "  registries' layout:      page %7.1f ms | the four .cn queries at CNNIC's 1 s"
            " interval alone need >= %.0f ms\n",
            page, 4 * static_cast<double>(delay.count()) + 3 * 1000);
    }
}

struct Rate {
    double pagesPerSecond = 0;
    double ms = 0;
};

// Calls page(0) to page(n-1) in turn and turns the wall time into a rate. For example, 1000 pages
// in 500 ms gives 1000 / 0.5 = 2000 pages/s.
template <typename F>
Rate Time(int n, F&& page) {
    auto start = Clock::now();
    for (int i = 0; i < n; ++i) {
        page(i);
    }
    double ms = Ms(Clock::now() - start);
    return {n / (ms / 1000), ms};
}

// Distinct names, so the first pass over 0..n-1 has to ask the servers, while a repeat of the same
// indices can be answered from the cache.
std::string Name(int i) {
    return "name" + std::to_string(i);
}

// libcurl write callback. Returning size*count tells curl every byte was taken; returning less
// would make curl fail the transfer.
size_t Discard(char*, size_t size, size_t count, void*) {
    return size * count;
}

// One keep-alive client posting the seven-suffix form for each name in turn.
Rate PostPages(const std::string& url, int n, int* failures) {
    // One easy handle is reused for every request, which lets curl keep the connection alive.
    // NOSIGNAL and a 70 s timeout apply to each request.
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 70L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Discard);
    std::string body;
    Rate r = Time(n, [&](int i) {
        // The body is declared outside the lambda because CURLOPT_POSTFIELDS does not copy the
        // data: the string must stay unchanged until curl_easy_perform returns. kSubmitField and
        // each row's parameter are appended as they stand.
        body = "query=" + Name(i) + std::string(protocol::kSubmitField);
        for (const protocol::SuffixRow& row : protocol::kSuffixTable) {
            body += row.parameter;
        }
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        long status = 0;
        // A transport error, a failed status lookup or any status other than 200 counts as one
        // failure. The request's time still counts in the rate.
        if (curl_easy_perform(curl) != CURLE_OK ||
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200) {
            ++*failures;
        }
    });
    curl_easy_cleanup(curl);
    return r;
}

void CachedNames(int names) {
    std::printf("== %d names, seven suffixes each, answered from the cache ==\n", names);
    std::vector<std::unique_ptr<ScriptedWhoisServer>> servers;
    std::vector<std::pair<std::string, std::string>> overrides;
    // The service gets the same per-suffix scripted servers through --whois-server, as the direct
    // Live does through Directory.
    std::vector<std::string> args = {"--no-dns", "--no-rdap", "--no-cache", "--whois-interval-ms",
                                     "0"};
    for (const std::string& suffix : kSuffixes) {
        servers.push_back(
            std::make_unique<ScriptedWhoisServer>(NotFound(std::chrono::milliseconds(0))));
        overrides.emplace_back(suffix, servers.back()->Address());
        args.push_back("--whois-server");
        args.push_back(suffix + "=" + servers.back()->Address());
    }
    WhoisTuning tuning;
    // With the interval at zero, the zero-delay servers are queried without pacing, so the first
    // pass measures the asking itself.
    tuning.interval = std::chrono::milliseconds(0);
    Live live(Directory(overrides), tuning);
    // The order matters: the first pass fills this Live's cache, and the second, with the same
    // names, is answered from it.
    Rate asked = Time(names, [&](int i) { live.Check(Name(i), kSuffixes); });
    Rate cached = Time(names, [&](int i) { live.Check(Name(i), kSuffixes); });
    std::printf(
        "  source, direct:  cached %9.0f pages/s (%7.1f ms) | first time, asking "
        "loopback servers %7.0f pages/s (%7.1f ms)\n",
        cached.pagesPerSecond, cached.ms, asked.pagesPerSecond, asked.ms);

    Checkd service(args);
    Checkd offline({"--offline", SampleRegistryPath()});
    // If either process did not start, the HTTP half is skipped. The direct figures above are
    // already printed.
    if (!service.Started() || !offline.Started()) {
        std::printf("  (vorquel-checkd did not start)\n");
        return;
    }
    int failures = 0;
    // This pass's rate is discarded, but its failures still count towards the warning, as do both
    // later passes.
    PostPages(service.Url(), names, &failures);  // fills the service's cache
    Rate httpCached = PostPages(service.Url(), names, &failures);
    Rate httpOffline = PostPages(offline.Url(), names, &failures);
    std::printf(
        "  through HTTP:    cached %9.0f pages/s (%7.1f ms) | offline registry "
        "%7.0f pages/s (%7.1f ms)%s\n",
        httpCached.pagesPerSecond, httpCached.ms, httpOffline.pagesPerSecond, httpOffline.ms,
        failures ? " (some requests failed!)" : "");
}

}  // namespace

// Delay is bounded to 0..60000 ms and names to 1..1,000,000. curl_global_init runs before any easy
// handle is made, and cleanup runs after the last one is freed.
int main(int argc, char** argv) {
    int delayMs = 200;
    int names = 1000;
    vorquel::OptionTable table;
    table.AddNumber("--delay-ms", "N", "each scripted WHOIS server's delay (default 200)", 0,
                    60'000, [&delayMs](long ms) { delayMs = static_cast<int>(ms); });
    table.AddNumber("--names", "N", "names asked again from the cache (default 1000)", 1, 1'000'000,
                    [&names](long n) { names = static_cast<int>(n); });
    vorquel::bench::ReadBenchArguments(std::move(table),
                                       "Usage: live_bench [--delay-ms N] [--names N]", argc, argv);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    SevenSuffixPage(std::chrono::milliseconds(delayMs));
    CachedNames(names);
    curl_global_cleanup();
    return 0;
}
