// How close the learned pacing comes to allowances it is not told. A world of
// N names x .com .net .org on loopback (registry_world.h), its RDAP servers
// answering after 80-200 ms drawn per query and each enforcing its own
// allowance per client (429 with Retry-After beyond): a Verisign-like host
// for .com and .net at 40 queries/s, a PIR-like host for .org at 15/s. The
// engine asks RDAP alone (so every domain is one registry query), from a
// cold start: the bundled pacing table (each loopback server paced by the
// line of the registry it plays), no rate kept from an earlier run.
//
// Per registry: its allowance, the rate of accepted queries over the whole
// run (from its first query to its last answer), their ratio and the share of
// queries refused; for the run, false free and missed free against the
// world's truth. Finding an allowance from a cold start costs about the same
// whatever the allowance: a few tenths of a second's worth refused on the
// first overshoot, and a second or two climbing to it. So the default list
// is one a user would run, a minute's worth at the allowances (900 names:
// .org takes 60 s, .com and .net 45 s), where that cost is a small part; a
// run of 20 s (--names 300) spends about 3 % in refusals. --tenth and
// --tenfold scale every allowance, and the workers, so that enough queries
// can be in flight at the allowances: tenfold asks ten times the list (and
// takes as long), a tenth a third of it (and takes about three times as
// long: the same list would take ten minutes).
//
// --mixed measures instead a slow registry beside a fast one: the .com names
// alone, then a tenth as many .cn names (a CNNIC-like WHOIS server at 2
// queries/s, answering 100-300 ms late) listed before the same .com names;
// the .com rate of each run, and their ratio.
//
//   pacing_bench [--names N] [--workers W] [--seed X] [--tenth | --tenfold] [--mixed]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "availability/engine.h"
#include "availability/pacing/pacing_board.h"
#include "availability/rdap_client.h"
#include "availability/whois_layer.h"
#include "availability/whois_wording.h"
#include "bench/bench_arguments.h"
#include "bench/registry_world.h"

namespace {

using namespace vorquel::availability;
using vorquel::bench::CnnicWorldServer;
using vorquel::bench::RdapWorldServer;
using vorquel::bench::Registry;
using vorquel::bench::RegistryWorld;
using vorquel::bench::Truth;
using SteadyClock = std::chrono::steady_clock;

// A minute's worth at the default allowances.
constexpr long kDefaultNames = 900;

struct Settings {
    long names = kDefaultNames;
    long workers = 0;  // none given: enough for the allowances
    std::uint64_t seed = 20261214;
    double scale = 1;
};

// The workers that keep enough queries in flight: every allowance's worth
// of the longest answer time, with room to spare, and never fewer than 64.
long WorkersFor(double allowances) {
    constexpr double kLongestAnswerSeconds = 0.2;
    return std::max(64L, static_cast<long>(std::ceil(allowances * kLongestAnswerSeconds * 1.5)));
}

void Report(const char* registry, double allowance, const RdapWorldServer& server) {
    const double seconds =
        std::chrono::duration<double>(server.LastAnswerAt() - server.FirstRequestAt()).count();
    const long accepted = server.Requests() - server.TooManyRequests();
    const double reached = seconds > 0 ? accepted / seconds : 0;
    const double refused =
        server.Requests() > 0 ? 100.0 * server.TooManyRequests() / server.Requests() : 0;
    std::printf(
        "%-22s allowance %7.1f/s  reached %7.1f/s  ratio %5.1f %%  refused %4.1f %% "
        "(%ld of %ld)  over %.1f s\n",
        registry, allowance, reached, 100 * reached / allowance, refused, server.TooManyRequests(),
        server.Requests(), seconds);
}

// The engine asking RDAP at the Verisign-like server and WHOIS at the
// CNNIC-like one, cold, the layers as the programs build them.
std::unique_ptr<Engine> MixedEngine(RdapWorldServer& verisign, CnnicWorldServer& cnnic,
                                    long workers, std::shared_ptr<PacingBoard> board) {
    RdapOptions rdap;
    rdap.pacing = board;
    rdap.baseUrls[".com"] = verisign.BaseUrl(".com");
    auto client = std::make_shared<RdapClient>(std::move(rdap));
    WhoisDirectory directory;
    std::string error;
    if (!LoadWhoisDirectory(DefaultWhoisServersFile(), &directory, &error) ||
        !OverrideWhoisServer(".cn=" + cnnic.Address(), &directory, &error)) {
        std::fprintf(stderr, "pacing_bench: the WHOIS table: %s\n", error.c_str());
        std::exit(2);
    }
    EngineLayers layers;
    layers.pacing = board;
    layers.whois =
        std::make_shared<WhoisLayer>(std::move(directory), WhoisTuning{}, std::nullopt, board);
    layers.rdapCovers = [client](std::string_view suffix) { return client->Covers(suffix); };
    layers.rdapPacingKey = [client](std::string_view suffix) {
        return client->PacingKeyFor(suffix);
    };
    layers.rdap = [client](std::string_view domain, std::string_view suffix,
                           Clock::time_point deadline, std::stop_token stop) {
        return client->Check(domain, suffix, deadline, std::move(stop));
    };
    EngineSettings settings;
    settings.workers = static_cast<std::size_t>(workers);
    settings.queueLimit = 1 << 20;
    return std::make_unique<Engine>(std::move(layers), settings);
}

// A board from the bundled table, cold, where each loopback server (its
// pacing key) is paced by the line of the registry it plays.
std::shared_ptr<PacingBoard> ColdBoard(
    const std::vector<std::pair<std::string, std::string>>& playing) {
    std::string error;
    const std::string file = PacingTable::DefaultFile();
    std::optional<PacingTable> bundled = PacingTable::Load(file, &error);
    if (!bundled) {
        std::fprintf(stderr, "pacing_bench: %s\n", error.c_str());
        std::exit(2);
    }
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf() << "\n";
    for (const auto& [loopback, registry] : playing) {
        const PacingLimits limits = bundled->LimitsFor(registry);
        text << loopback << ' ' << limits.startRate << ' ' << limits.minRate << ' '
             << limits.maxRate << ' ' << limits.maxInFlight << '\n';
    }
    std::optional<PacingTable> pacing = PacingTable::Parse(text.str(), &error);
    if (!pacing) {
        std::fprintf(stderr, "pacing_bench: %s\n", error.c_str());
        std::exit(2);
    }
    return std::make_shared<PacingBoard>(std::move(*pacing));
}

constexpr const char* kVerisignRdapKey = "rdap:rdap.verisign.com";
constexpr const char* kPirRdapKey = "rdap:rdap.publicinterestregistry.org";
constexpr const char* kCnnicWhoisKey = "whois:whois.cnnic.cn";

// The .com names alone, then .cn names listed before them: the .com rate of each.
int RunMixed(const Settings& settings) {
    const RegistryWorld world(settings.names, settings.seed);
    std::vector<DomainQuery> com;
    std::vector<DomainQuery> cn;
    for (const auto& domain : world.Domains()) {
        if (domain.suffix == ".com") {
            com.push_back({domain.name, ".com"});
            if (cn.size() < com.size() / 10 + 1 && cn.size() < com.size()) {
                cn.push_back({domain.name, ".cn"});
            }
        }
    }
    const double verisignAllowance = 40 * settings.scale;
    const double cnnicAllowance = 2 * settings.scale;
    double comRate[2] = {0, 0};
    for (int mixed = 0; mixed < 2; ++mixed) {
        RdapWorldServer verisign(world, Registry::Verisign, verisignAllowance);
        verisign.SetLatency(std::chrono::milliseconds(80), std::chrono::milliseconds(200));
        CnnicWorldServer cnnic(world, cnnicAllowance);
        auto board =
            ColdBoard({{PacingKey(PacingProtocol::Rdap, verisign.HostPort()), kVerisignRdapKey},
                       {PacingKey(PacingProtocol::Whois, cnnic.Address()), kCnnicWhoisKey}});
        auto engine = MixedEngine(
            verisign, cnnic,
            settings.workers > 0 ? settings.workers : WorkersFor(verisignAllowance), board);
        std::vector<DomainQuery> queries;
        if (mixed) {
            queries = cn;
        }
        queries.insert(queries.end(), com.begin(), com.end());
        const auto start = SteadyClock::now();
        std::vector<Decision> decisions = engine->Decide(queries);
        std::size_t falseFree = 0, missedFree = 0, unknown = 0;
        for (const Decision& d : decisions) {
            std::string twin = d.domain.substr(0, d.domain.find('.')) + ".com";
            const bool free = world.TruthOf(twin) == Truth::Free;
            falseFree += d.evidence.verdict == Verdict::Free && !free;
            missedFree += d.evidence.verdict != Verdict::Free && free;
            unknown += d.evidence.verdict == Verdict::Unknown;
        }
        const double comSeconds =
            std::chrono::duration<double>(verisign.LastAnswerAt() - verisign.FirstRequestAt())
                .count();
        comRate[mixed] = (verisign.Requests() - verisign.TooManyRequests()) / comSeconds;
        std::printf(
            "%s: %zu domains; .com %ld queries in %.1f s = %.1f/s of %.1f allowed, %ld "
            "refused",
            mixed ? "mixed .cn then .com" : ".com alone", queries.size(), verisign.Requests(),
            comSeconds, comRate[mixed], verisignAllowance, verisign.TooManyRequests());
        if (mixed) {
            const double cnSeconds =
                std::chrono::duration<double>(cnnic.LastAnswerAt() - start).count();
            const long accepted = cnnic.Queries() - cnnic.LimitAnswers();
            std::printf(
                "; .cn %ld queries in %.1f s = %.2f/s of %.1f allowed (%.1f %%), %ld refused "
                "(%.1f %%)",
                cnnic.Queries(), cnSeconds, accepted / cnSeconds, cnnicAllowance,
                100 * accepted / cnSeconds / cnnicAllowance, cnnic.LimitAnswers(),
                cnnic.Queries() > 0 ? 100.0 * cnnic.LimitAnswers() / cnnic.Queries() : 0.0);
        }
        std::printf("; unknown %zu, false free %zu, missed free %zu\n", unknown, falseFree,
                    missedFree);
    }
    std::printf(".com rate mixed / alone: %.1f %%\n", 100 * comRate[1] / comRate[0]);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    bool namesGiven = false;
    vorquel::OptionTable table;
    table.AddNumber("--names", "N",
                    "names in the world, each under .com .net .org (default 900: a minute's "
                    "worth; a third of it with --tenth, ten times it with --tenfold)",
                    1, 1'000'000, [&](long n) {
                        settings.names = n;
                        namesGiven = true;
                    });
    table.AddNumber("--workers", "W",
                    "the engine's workers (default: enough for the allowances, 64 at least)", 1,
                    512, [&](long n) { settings.workers = n; });
    table.AddNumber("--seed", "X", "the world's seed", 0, 1'000'000'000,
                    [&](long n) { settings.seed = static_cast<std::uint64_t>(n); });
    table.AddSwitch("--tenth", "every allowance ten times lower (a third of the names)",
                    [&] { settings.scale = 0.1; });
    table.AddSwitch("--tenfold", "every allowance ten times higher (and ten times the names)",
                    [&] { settings.scale = 10; });
    table.AddConflict("--tenth", "--tenfold");
    bool mixed = false;
    table.AddSwitch("--mixed", "a .cn list before the .com one, beside the .com list alone",
                    [&] { mixed = true; });
    vorquel::bench::ReadBenchArguments(
        std::move(table),
        "Usage: pacing_bench [--names N] [--workers W] [--seed X] [--tenth | --tenfold] "
        "[--mixed]",
        argc, argv);
    if (!namesGiven && settings.scale > 1) {
        settings.names = static_cast<long>(settings.names * settings.scale);
    } else if (!namesGiven && settings.scale < 1) {
        settings.names /= 3;
    }
    if (mixed) {
        return RunMixed(settings);
    }

    const RegistryWorld world(settings.names, settings.seed);
    const double verisignAllowance = 40 * settings.scale;
    const double pirAllowance = 15 * settings.scale;
    RdapWorldServer verisign(world, Registry::Verisign, verisignAllowance);
    RdapWorldServer pir(world, Registry::Pir, pirAllowance);
    for (RdapWorldServer* server : {&verisign, &pir}) {
        server->SetLatency(std::chrono::milliseconds(80), std::chrono::milliseconds(200));
    }
    if (settings.workers == 0) {
        settings.workers = WorkersFor(verisignAllowance + pirAllowance);
    }
    auto board =
        ColdBoard({{PacingKey(PacingProtocol::Rdap, verisign.HostPort()), kVerisignRdapKey},
                   {PacingKey(PacingProtocol::Rdap, pir.HostPort()), kPirRdapKey}});
    RdapOptions rdap;
    rdap.pacing = board;
    rdap.baseUrls[".com"] = verisign.BaseUrl(".com");
    rdap.baseUrls[".net"] = verisign.BaseUrl(".net");
    rdap.baseUrls[".org"] = pir.BaseUrl(".org");
    auto client = std::make_shared<RdapClient>(std::move(rdap));
    EngineLayers layers;
    layers.pacing = board;
    layers.rdapCovers = [client](std::string_view suffix) { return client->Covers(suffix); };
    layers.rdapPacingKey = [client](std::string_view suffix) {
        return client->PacingKeyFor(suffix);
    };
    layers.rdap = [client](std::string_view domain, std::string_view suffix,
                           Clock::time_point deadline, std::stop_token stop) {
        return client->Check(domain, suffix, deadline, std::move(stop));
    };
    EngineSettings engineSettings;
    engineSettings.workers = static_cast<std::size_t>(settings.workers);
    engineSettings.queueLimit = world.Domains().size();
    Engine engine(std::move(layers), engineSettings);

    std::vector<DomainQuery> queries;
    for (const auto& domain : world.Domains()) {
        queries.push_back({domain.name, domain.suffix});
    }
    std::printf(
        "world: %ld names x .com .net .org = %zu domains (seed %llu), %zu free; RDAP "
        "answers after 80-200 ms; engine: %ld workers, RDAP alone, cold start from the "
        "bundled registry-pacing.conf\n",
        settings.names, queries.size(), static_cast<unsigned long long>(settings.seed),
        world.Count(Truth::Free), settings.workers);
    const auto start = SteadyClock::now();
    std::vector<Decision> decisions = engine.Decide(std::move(queries));
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();

    std::size_t falseFree = 0, missedFree = 0, unknown = 0;
    for (const Decision& d : decisions) {
        const bool free = world.TruthOf(d.domain) == Truth::Free;
        falseFree += d.evidence.verdict == Verdict::Free && !free;
        missedFree += d.evidence.verdict != Verdict::Free && free;
        unknown += d.evidence.verdict == Verdict::Unknown;
    }
    Report("Verisign-like (.com .net)", verisignAllowance, verisign);
    Report("PIR-like (.org)", pirAllowance, pir);
    const auto learned = board->LearnedRates();
    const auto kept = [&](const char* suffix) {
        auto it = learned.find(*client->PacingKeyFor(suffix));
        return it == learned.end() ? 0.0 : it->second;
    };
    std::printf(
        "run: %.1f s, %zu domains, %zu unknown, false free %zu, missed free %zu; rates kept "
        "for the next run: Verisign %.1f/s, PIR %.1f/s\n",
        seconds, decisions.size(), unknown, falseFree, missedFree, kept(".com"), kept(".org"));
    return 0;
}
