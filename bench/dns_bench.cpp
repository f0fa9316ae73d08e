// The DNS layer alone on the simulated registry world (registry_world.h):
// N names × .com .net .org decided by DNS delegation only, against the
// world's TLD servers on loopback, each answer 10-40 ms late. Two ways of
// driving the same layer, one after the other on the same world:
//   (a) blocking checks from a fixed number of threads, one lookup each at a
//       time (16 by default: what a worker per look-up would give);
//   (b) asynchronous lookups (DnsDelegation::Start) from one thread, with up
//       to K in flight at once;
//   (c) the engine with the DNS layer as its only source, its default
//       workers and look-ups in flight, as the programs decide a list.
// Each prints its wall time, domains per second beside the goal, and every
// answer compared with the world's truth: a delegated domain must come out
// taken, any other unknown (DNS alone never proves a domain free).
//
//   dns_bench [--names N] [--threads T] [--in-flight K] [--seed X]
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "availability/dns_delegation.h"
#include "availability/engine.h"
#include "bench/bench_arguments.h"
#include "bench/registry_world.h"

namespace {

using namespace vorquel::availability;
using vorquel::bench::RegistryWorld;
using vorquel::bench::Truth;
using vorquel::bench::WorldDomain;

// What the DNS layer must reach on this machine, in domains a second.
constexpr double kGoalPerSecond = 2000;

struct Settings {
    long names = 5000;
    long threads = static_cast<long>(EngineSettings{}.workers);
    long inFlight = 256;
    std::uint64_t seed = 20261213;
};

struct TldServers {
    explicit TldServers(const RegistryWorld& world)
        : com(vorquel::bench::MakeTldServer(world, ".com")),
          net(vorquel::bench::MakeTldServer(world, ".net")),
          org(vorquel::bench::MakeTldServer(world, ".org")) {}

    DnsOptions Options() const {
        DnsOptions dns;
        dns.discover = false;
        dns.tryTimeout = std::chrono::milliseconds(3000);
        dns.servers["com"] = {{"127.0.0.1", static_cast<std::uint16_t>(com->Port())}};
        dns.servers["net"] = {{"127.0.0.1", static_cast<std::uint16_t>(net->Port())}};
        dns.servers["org"] = {{"127.0.0.1", static_cast<std::uint16_t>(org->Port())}};
        return dns;
    }
    long Questions() const {
        return static_cast<long>(com->Questions().size() + net->Questions().size() +
                                 org->Questions().size());
    }

    std::unique_ptr<vorquel::testing::ScriptedDnsServer> com, net, org;
};

struct Outcome {
    double seconds = 0;
    std::size_t decided = 0;
    std::size_t wrong = 0;   // delegated but not taken, or taken but not delegated
    std::size_t failed = 0;  // no answer read (time-out, server error): never expected here
    long questions = 0;
    double PerSecond() const { return seconds > 0 ? decided / seconds : 0; }
};

// notProved: what a domain DNS does not prove taken is answered with.
void Tally(const WorldDomain& domain, const Evidence& e, Outcome* o,
           Reason notProved = Reason::Nxdomain) {
    const bool delegated = domain.truth == Truth::Delegated;
    o->wrong += (e.verdict == Verdict::Taken) != delegated;
    o->failed += e.verdict != Verdict::Taken && e.reason != notProved;
}

Clock::time_point DeadlineFromNow() {
    return Clock::now() + std::chrono::seconds(30);
}

Outcome RunBlocking(const RegistryWorld& world, long threads) {
    TldServers servers(world);
    DnsDelegation dns(servers.Options());
    const auto& domains = world.Domains();
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    Outcome outcome;
    const auto start = Clock::now();
    std::vector<std::thread> workers;
    for (long t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            Outcome mine;
            for (std::size_t i = next++; i < domains.size(); i = next++) {
                const WorldDomain& d = domains[i];
                Tally(d, dns.Check(d.name + d.suffix, d.suffix, DeadlineFromNow(), {}), &mine);
                ++mine.decided;
            }
            std::lock_guard lock(mutex);
            outcome.decided += mine.decided;
            outcome.wrong += mine.wrong;
            outcome.failed += mine.failed;
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    outcome.questions = servers.Questions();
    return outcome;
}

Outcome RunAsynchronous(const RegistryWorld& world, long inFlight) {
    TldServers servers(world);
    DnsDelegation dns(servers.Options());
    const auto& domains = world.Domains();
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t underWay = 0;
    Outcome outcome;
    const auto start = Clock::now();
    for (const WorldDomain& d : domains) {
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return underWay < static_cast<std::size_t>(inFlight); });
            ++underWay;
        }
        dns.Start(d.name + d.suffix, d.suffix, DeadlineFromNow(), {}, [&, &d = d](Evidence e) {
            std::lock_guard lock(mutex);
            Tally(d, e, &outcome);
            ++outcome.decided;
            --underWay;
            changed.notify_all();
        });
    }
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return underWay == 0; });
    }
    outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    outcome.questions = servers.Questions();
    return outcome;
}

Outcome RunEngine(const RegistryWorld& world) {
    TldServers servers(world);
    auto dns = std::make_shared<DnsDelegation>(servers.Options());
    EngineLayers layers;
    layers.dns = [dns](std::string_view domain, std::string_view suffix, Clock::time_point deadline,
                       std::stop_token stop, std::function<void(Evidence)> done) {
        dns->Start(domain, suffix, deadline, std::move(stop), std::move(done));
    };
    Engine engine(std::move(layers));
    std::vector<DomainQuery> queries;
    for (const WorldDomain& d : world.Domains()) {
        queries.push_back({d.name, d.suffix});
    }
    const auto start = Clock::now();
    const std::vector<Decision> decisions = engine.Decide(std::move(queries));
    Outcome outcome;
    outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (const Decision& d : decisions) {
        // With no other source, a domain DNS does not prove taken has none.
        Tally(world.Domains()[d.index], d.evidence, &outcome, Reason::NoSource);
        ++outcome.decided;
    }
    outcome.questions = servers.Questions();
    return outcome;
}

bool Print(const std::string& label, const Outcome& o, std::size_t total) {
    const bool met = o.PerSecond() >= kGoalPerSecond;
    std::printf(
        "%-48s %7.2f s %6zu/%-6zu %8.1f dom/s  [goal: >= %.0f dom/s: %s]  DNS questions %6ld  "
        "wrong %zu  without an answer %zu\n",
        label.c_str(), o.seconds, o.decided, total, o.PerSecond(), kGoalPerSecond,
        met ? "met" : "NOT met", o.questions, o.wrong, o.failed);
    std::fflush(stdout);
    return o.wrong == 0 && o.failed == 0 && o.decided == total;
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    vorquel::OptionTable table;
    table.AddNumber("--names", "N",
                    "names in the world, each under .com .net .org (default " +
                        std::to_string(settings.names) + ")",
                    1, 10'000'000, [&settings](long n) { settings.names = n; });
    table.AddNumber("--threads", "T",
                    "threads of the blocking run, one lookup each (default " +
                        std::to_string(settings.threads) + ", the engine's workers)",
                    1, 4096, [&settings](long n) { settings.threads = n; });
    table.AddNumber("--in-flight", "K",
                    "lookups under way at once in the asynchronous run (default " +
                        std::to_string(settings.inFlight) + ")",
                    1, 65'536, [&settings](long n) { settings.inFlight = n; });
    table.AddNumber(
        "--seed", "X",
        "the seed the world is drawn from (default " + std::to_string(settings.seed) + ")", 0,
        std::numeric_limits<long>::max(),
        [&settings](long x) { settings.seed = static_cast<std::uint64_t>(x); });
    vorquel::bench::ReadBenchArguments(
        std::move(table), "Usage: dns_bench [--names N] [--threads T] [--in-flight K] [--seed X]",
        argc, argv);

    const RegistryWorld world(settings.names, settings.seed);
    const std::size_t total = world.Domains().size();
    std::printf(
        "world: %ld names x .com .net .org = %zu domains (seed %llu): %zu delegated in DNS, "
        "the rest NXDOMAIN\n",
        settings.names, total, static_cast<unsigned long long>(settings.seed),
        world.Count(Truth::Delegated));
    std::printf(
        "servers on 127.0.0.1: a DNS server per TLD, each answer %s late, drawn per "
        "query; the DNS layer alone (no cache, no RDAP, no WHOIS)\n",
        vorquel::bench::DnsLatencyText().c_str());

    bool correct = Print("(a) blocking, " + std::to_string(settings.threads) + " threads",
                         RunBlocking(world, settings.threads), total);
    correct = Print("(b) asynchronous, up to " + std::to_string(settings.inFlight) + " in flight",
                    RunAsynchronous(world, settings.inFlight), total) &&
              correct;
    correct =
        Print("(c) the engine, " + std::to_string(EngineSettings{}.workers) + " workers, up to " +
                  std::to_string(EngineSettings{}.dnsInFlight) + " look-ups in flight",
              RunEngine(world), total) &&
        correct;
    std::printf("answers: %s\n",
                correct ? "every domain as the world holds it" : "SOME WRONG OR UNANSWERED");
    return correct ? 0 : 1;
}
