// The availability engine on a simulated registry world on loopback (see
// registry_world.h): N names × .com .net .org, 70 % delegated in DNS, 5 %
// registered without name servers, 25 % free; RDAP servers that allow a
// number of queries per second per client and answer 429 beyond; WHOIS
// servers that refuse a client asking again too soon. Three engines, built
// in-process from the library's layers, decide the same list one after the
// other in the same run:
//   (a) the full engine: DNS delegation, then RDAP, WHOIS only as RDAP's fallback;
//   (b) RDAP alone;
//   (c) WHOIS alone.
// Each is measured the same way: its wall time, domains decided per second,
// the registry queries (RDAP + WHOIS) and slow-down answers counted on the
// servers, and every answer compared with the world's truth.
//
// The registries' rate limits make a whole run long (30,000 RDAP queries at
// 20 a second take 25 minutes), so each configuration has a time budget: when
// it runs out, the batch is stopped, what was decided by then is counted, and
// the time for the whole list is projected from the rate so far.
//
//   engine_bench [--names N] [--budget-s S] [--rdap-qps Q] [--seed X] [--quick]
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "availability/dns_delegation.h"
#include "availability/engine.h"
#include "availability/rdap_client.h"
#include "availability/whois_layer.h"
#include "availability/whois_wording.h"
#include "bench/bench_arguments.h"
#include "bench/registry_world.h"
#include "bench/world_options.h"

namespace {

using namespace vorquel::availability;
using vorquel::bench::RegistryWorld;
using vorquel::bench::Truth;
using vorquel::bench::WorldServers;

struct Settings {
    long names = 10000;
    std::chrono::seconds budget{60};
    int rdapQps = 20;
    std::chrono::milliseconds whoisMinInterval{150};
    std::uint64_t seed = 20261213;
};

struct Configuration {
    const char* label;
    bool dns;
    bool rdap;
    bool whois;
};

struct Outcome {
    double seconds = 0;
    bool complete = false;
    std::size_t reached = 0;  // decided before the budget ran out (any verdict)
    std::size_t unknown = 0;  // reached, yet undecided (a time-out, a rate limit)
    std::size_t falseFree = 0;
    std::size_t missedFree = 0;
    long rdapQueries = 0;
    long whoisQueries = 0;
    long dnsQueries = 0;
    long tooMany = 0;       // RDAP 429 answers
    long whoisLimited = 0;  // WHOIS rate-limit answers
    double PerSecond() const { return seconds > 0 ? reached / seconds : 0; }
};

// The engine's layers pointed at the world's servers, each with the options
// the programs use by default.
EngineLayers MakeLayers(const Configuration& configuration, WorldServers& servers) {
    EngineLayers layers;
    if (configuration.dns) {
        DnsOptions dns;
        dns.discover = false;
        dns.tryTimeout = std::chrono::milliseconds(3000);
        dns.servers["com"] = {{"127.0.0.1", static_cast<std::uint16_t>(servers.com->Port())}};
        dns.servers["net"] = {{"127.0.0.1", static_cast<std::uint16_t>(servers.net->Port())}};
        dns.servers["org"] = {{"127.0.0.1", static_cast<std::uint16_t>(servers.org->Port())}};
        auto delegation = std::make_shared<DnsDelegation>(std::move(dns));
        layers.dns = [delegation](std::string_view domain, std::string_view suffix,
                                  Clock::time_point deadline, std::stop_token stop,
                                  std::function<void(Evidence)> done) {
            delegation->Start(domain, suffix, deadline, std::move(stop), std::move(done));
        };
    }
    if (configuration.rdap) {
        RdapOptions rdap;
        for (const char* suffix : {".com", ".net"}) {
            rdap.baseUrls[suffix] = servers.verisignRdap.BaseUrl(suffix);
        }
        rdap.baseUrls[".org"] = servers.pirRdap.BaseUrl(".org");
        auto client = std::make_shared<RdapClient>(std::move(rdap));
        layers.rdapCovers = [client](std::string_view suffix) { return client->Covers(suffix); };
        layers.rdap = [client](std::string_view domain, std::string_view suffix,
                               Clock::time_point deadline, std::stop_token stop) {
            return client->Check(domain, suffix, deadline, std::move(stop));
        };
    }
    if (configuration.whois) {
        // The bundled table: the registries' query forms, wordings and intervals.
        WhoisDirectory directory;
        std::string error;
        if (!LoadWhoisDirectory(DefaultWhoisServersFile(), &directory, &error) ||
            !OverrideWhoisServer(".com=" + servers.verisignWhois.Address(), &directory, &error) ||
            !OverrideWhoisServer(".net=" + servers.verisignWhois.Address(), &directory, &error) ||
            !OverrideWhoisServer(".org=" + servers.pirWhois.Address(), &directory, &error)) {
            std::fprintf(stderr, "engine_bench: the WHOIS table: %s\n", error.c_str());
            std::exit(2);
        }
        layers.whois = std::make_shared<WhoisLayer>(std::move(directory), WhoisTuning{});
    }
    return layers;
}

Outcome Run(const Configuration& configuration, const RegistryWorld& world,
            const Settings& settings) {
    WorldServers servers(world, settings.rdapQps, settings.whoisMinInterval);
    Engine engine(MakeLayers(configuration, servers));

    std::vector<DomainQuery> queries;
    for (const auto& domain : world.Domains()) {
        queries.push_back({domain.name, domain.suffix});
    }
    const std::size_t total = queries.size();

    std::mutex mutex;
    std::condition_variable changed;
    std::size_t decided = 0;
    std::stop_source budget;
    const auto start = Clock::now();
    const auto budgetEnd = start + settings.budget;

    Engine::BatchOptions options;
    options.stop = budget.get_token();
    options.onDecided = [&](const Decision&) {
        std::lock_guard lock(mutex);
        ++decided;
        changed.notify_all();
    };
    // Stops the batch when the budget runs out; whatever is undecided then is
    // answered "not checked" at once.
    std::thread watch([&] {
        std::unique_lock lock(mutex);
        if (!changed.wait_until(lock, budgetEnd, [&] { return decided == total; })) {
            lock.unlock();
            budget.request_stop();
        }
    });
    std::vector<Decision> decisions = engine.Submit(std::move(queries), options).Wait();
    const auto finished = Clock::now();
    watch.join();  // every domain is decided by now, so it has ended or is ending

    Outcome outcome;
    for (const Decision& d : decisions) {
        if (d.evidence.reason == vorquel::availability::Reason::NotChecked) {
            continue;  // cut off by the budget, never asked about
        }
        ++outcome.reached;
        const Truth truth = world.Domains()[d.index].truth;
        const Verdict verdict = d.evidence.verdict;
        outcome.unknown += verdict == Verdict::Unknown;
        outcome.falseFree += verdict == Verdict::Free && truth != Truth::Free;
        outcome.missedFree += truth == Truth::Free && verdict != Verdict::Free;
    }
    outcome.complete = outcome.reached == total;
    const auto end = outcome.complete ? finished : std::min(finished, budgetEnd);
    outcome.seconds = std::chrono::duration<double>(end - start).count();
    outcome.rdapQueries = servers.RdapRequests();
    outcome.tooMany = servers.RdapTooMany();
    outcome.whoisQueries = servers.WhoisQueries();
    outcome.whoisLimited = servers.WhoisLimited();
    outcome.dnsQueries = servers.DnsQuestions();
    return outcome;
}

void Print(const Configuration& configuration, const Outcome& o, std::size_t total) {
    std::printf(
        "%-36s %8.1f s %6zu/%-6zu %8.1f dom/s %7.1f names/s  queries %6ld (RDAP %ld, "
        "WHOIS %ld)  DNS %6ld  429s %4ld  WHOIS limits %3ld  unknown %4zu  false free "
        "%zu  missed free %zu\n",
        configuration.label, o.seconds, o.reached, total, o.PerSecond(), o.PerSecond() / 3,
        o.rdapQueries + o.whoisQueries, o.rdapQueries, o.whoisQueries, o.dnsQueries, o.tooMany,
        o.whoisLimited, o.unknown, o.falseFree, o.missedFree);
    if (!o.complete && o.PerSecond() > 0) {
        std::printf(
            "%-36s stopped by the budget; the whole list would take about %.0f s "
            "(%.1f min) at this rate\n",
            "", total / o.PerSecond(), total / o.PerSecond() / 60);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    vorquel::OptionTable table;
    vorquel::bench::AddWorldOptions(&table, &settings.names, &settings.budget, &settings.rdapQps,
                                    &settings.seed);
    table.AddSwitch("--quick", "a short run: 200 names, 5 s a configuration", [&settings] {
        settings.names = 200;
        settings.budget = std::chrono::seconds(5);
    });
    // --quick stands for its own sizes: beside --names or --budget-s one of
    // them would be dropped without a word.
    table.AddConflict("--quick", "--names");
    table.AddConflict("--quick", "--budget-s");
    vorquel::bench::ReadBenchArguments(
        std::move(table),
        "Usage: engine_bench [--names N] [--budget-s S] [--rdap-qps Q] [--seed X] [--quick]", argc,
        argv);

    const RegistryWorld world(settings.names, settings.seed);
    const std::size_t total = world.Domains().size();
    std::printf(
        "world: %ld names x .com .net .org = %zu domains (seed %llu): %zu delegated in "
        "DNS, %zu registered without name servers, %zu free\n",
        settings.names, total, static_cast<unsigned long long>(settings.seed),
        world.Count(Truth::Delegated), world.Count(Truth::RegisteredWithoutNameServers),
        world.Count(Truth::Free));
    std::printf(
        "servers on 127.0.0.1: a DNS server per TLD (referral or NXDOMAIN, %s "
        "late); RDAP as Verisign (.com .net on one host) and PIR (.org), each allowing %d "
        "queries/s per client, 429 with Retry-After: 1 beyond; WHOIS laid out the same way, "
        "each refusing a query less than %lld ms after the client's previous one\n",
        vorquel::bench::DnsLatencyText().c_str(), settings.rdapQps,
        static_cast<long long>(settings.whoisMinInterval.count()));
    std::printf(
        "engine: %zu workers, default options (pacing learned per host from the bundled "
        "registry-pacing.conf, WHOIS starting at the table's intervals), no cache; each "
        "configuration stops after %lld s\n",
        EngineSettings{}.workers, static_cast<long long>(settings.budget.count()));

    std::printf(
        "columns: domains decided before the budget ran out / all; registry queries and "
        "slow-down answers as the servers counted them; unknown: decided without an "
        "answer (a time-out, a rate limit); false free: reported free but registered; "
        "missed free: free but not reported free (taken or unknown)\n");

    const Configuration full{"(a) full engine: DNS, RDAP, WHOIS", true, true, true};
    const Configuration rdapOnly{"(b) RDAP alone", false, true, false};
    const Configuration whoisOnly{"(c) WHOIS alone", false, false, true};
    std::vector<Outcome> outcomes;
    for (const Configuration* c : {&full, &rdapOnly, &whoisOnly}) {
        outcomes.push_back(Run(*c, world, settings));
        Print(*c, outcomes.back(), total);
        std::fflush(stdout);
    }

    const Outcome& a = outcomes[0];
    const Outcome& b = outcomes[1];
    const double ratio = b.PerSecond() > 0 ? a.PerSecond() / b.PerSecond() : 0;
    // A storm: more than one RDAP query in twenty turned away. A pacing that
    // adapts may meet a 429 now and then when the server's limit lies below
    // its floor; it must not keep running into them.
    const bool storm = a.tooMany * 20 > a.rdapQueries;
    std::printf(
        "(a) / (b): %.2fx the domains per second  [goal: (a) at least 3x faster than (b), "
        "no 429 storm: %s; (a) got %ld 429s for %ld RDAP queries]\n",
        ratio, ratio >= 3.0 && !storm ? "met" : "NOT met", a.tooMany, a.rdapQueries);
    std::size_t falseFree = 0;
    std::size_t missedFree = 0;
    for (const Outcome& o : outcomes) {
        falseFree += o.falseFree;
        missedFree += o.missedFree;
    }
    const bool correct = falseFree == 0 && missedFree == 0;
    std::printf(
        "answers over all configurations: %zu false free, %zu missed free  [goal: both 0: "
        "%s]\n",
        falseFree, missedFree, correct ? "met" : "NOT met");
    return correct ? 0 : 1;
}
