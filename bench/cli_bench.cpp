// The command line beside the check service's HTTP page, on the simulated
// registry world of the engine benchmark (see registry_world.h): N names ×
// .com .net .org, 70 % delegated in DNS, 5 % registered without name servers,
// 25 % free; a DNS server per TLD, RDAP servers that allow a number of queries
// per second per client and answer 429 beyond, WHOIS servers that refuse a
// client asking again too soon. The same list goes
//   (a) through vorquel-check -f LIST (the engine in-process, the whole list queued), and
//   (b) through vorquel-checkd, one form a name posted after the other,
// both real binaries started with the same engine options: every layer on
// (DNS, then RDAP, WHOIS as RDAP's fallback), pointed at the world by
// --dns-server, --rdap-server and --whois-server, no cache.
//
// Our RDAP client paces itself per host and the world's servers limit each
// client, so the whole list takes many minutes on either path. Each path
// therefore has the same time budget: the command line is sent SIGTERM when
// it runs out (it then prints what it decided and the rest as "not checked"),
// and no further form is posted to the service. Each path is measured the same
// way: domains decided within its budget, their rate, the queries the servers
// counted, every decided domain compared with the world's truth, and the time
// the whole list would take at that rate.
//
//   cli_bench [--names N] [--budget-s S] [--rdap-qps Q] [--seed X] [--whois-only]
// --whois-only: WHOIS alone, without pacing or refusals on either side, so the
//   figure is the cost of the two paths themselves rather than the registries'.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/bench_arguments.h"
#include "bench/registry_world.h"
#include "bench/world_options.h"
#include "protocol/check_form.h"
#include "tests/service/checkd_process.h"
#include "tests/support/loopback_guard.h"

namespace {

using Clock = std::chrono::steady_clock;
using vorquel::bench::RegistryWorld;
using vorquel::bench::Truth;
using vorquel::bench::WorldServers;
using vorquel::checkd::testing::Checkd;

struct Settings {
    long names = 10000;
    std::chrono::seconds budget{80};  // per path: the whole run stays near three minutes
    int rdapQps = 20;
    std::chrono::milliseconds whoisMinInterval{150};
    std::uint64_t seed = 20261213;
    bool whoisOnly = false;
};

enum class Said { Free, Taken, Unknown, NotChecked };

// What one path decided within its budget, and what the servers counted.
struct Outcome {
    double seconds = 0;
    bool complete = false;
    std::size_t reached = 0;  // decided within the budget (any verdict)
    std::size_t free = 0;
    std::size_t unknown = 0;  // reached, yet undecided (a time-out, a rate limit)
    std::size_t falseFree = 0;
    std::size_t missedFree = 0;
    std::size_t outsideWorld = 0;  // a domain in the output the world does not hold
    long rdapQueries = 0;
    long whoisQueries = 0;
    long dnsQueries = 0;
    long tooMany = 0;
    long whoisLimited = 0;
    double PerSecond() const { return seconds > 0 ? reached / seconds : 0; }

    void Count(const RegistryWorld& world, std::string_view domain, Said said) {
        if (said == Said::NotChecked) {
            return;  // cut off by the budget, never asked about
        }
        std::optional<Truth> truth = world.TruthOf(domain);
        if (!truth) {
            ++outsideWorld;
            return;
        }
        ++reached;
        free += said == Said::Free;
        unknown += said == Said::Unknown;
        falseFree += said == Said::Free && *truth != Truth::Free;
        missedFree += *truth == Truth::Free && said != Said::Free;
    }
    void TakeCounters(const WorldServers& servers) {
        rdapQueries = servers.RdapRequests();
        tooMany = servers.RdapTooMany();
        whoisQueries = servers.WhoisQueries();
        whoisLimited = servers.WhoisLimited();
        dnsQueries = servers.DnsQuestions();
    }
};

// The options both programs take, pointing every layer at the world.
std::vector<std::string> EngineArguments(const WorldServers& servers, bool whoisOnly) {
    std::vector<std::string> args = {"--no-cache"};
    auto add = [&](const char* flag, const std::string& value) {
        args.push_back(flag);
        args.push_back(value);
    };
    if (whoisOnly) {
        for (const char* a :
             {"--no-dns", "--no-rdap", "--whois-interval-ms", "0", "--whois-retries", "0"}) {
            args.push_back(a);
        }
    } else {
        add("--dns-server", ".com=127.0.0.1:" + std::to_string(servers.com->Port()));
        add("--dns-server", ".net=127.0.0.1:" + std::to_string(servers.net->Port()));
        add("--dns-server", ".org=127.0.0.1:" + std::to_string(servers.org->Port()));
        add("--rdap-server", ".com=" + servers.verisignRdap.BaseUrl(".com"));
        add("--rdap-server", ".net=" + servers.verisignRdap.BaseUrl(".net"));
        add("--rdap-server", ".org=" + servers.pirRdap.BaseUrl(".org"));
        // The bundled snapshot, so that nothing is downloaded.
        add("--rdap-bootstrap", vorquel::testing::BundledRdapBootstrap());
    }
    add("--whois-server", ".com=" + servers.verisignWhois.Address());
    add("--whois-server", ".net=" + servers.verisignWhois.Address());
    add("--whois-server", ".org=" + servers.pirWhois.Address());
    return args;
}

std::string BinDir() {
    const char* dir = std::getenv("VORQUEL_BIN_DIR");
    return dir != nullptr ? dir : "bin";
}

Said SaidByCommandLine(std::string_view verdict, std::string_view reason) {
    if (verdict == "free") {
        return Said::Free;
    }
    if (verdict == "taken") {
        return Said::Taken;
    }
    return reason == "not checked" ? Said::NotChecked : Said::Unknown;
}

// (a) vorquel-check -f LIST, its output in a file; SIGTERM when the budget runs out.
Outcome RunCommandLine(const RegistryWorld& world, const Settings& settings,
                       const std::filesystem::path& folder) {
    WorldServers servers(world, settings.rdapQps, settings.whoisMinInterval);
    std::vector<std::string> args = EngineArguments(servers, settings.whoisOnly);
    for (const char* a : {"--tld", "com,net,org", "--format", "text", "-f"}) {
        args.push_back(a);
    }
    args.push_back((folder / "words.txt").string());
    const std::string outPath = (folder / "out.txt").string();
    const std::string path = BinDir() + "/vorquel-check";
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);

    const auto start = Clock::now();
    const auto budgetEnd = start + settings.budget;
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(out, STDOUT_FILENO);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    std::mutex mutex;
    std::condition_variable ended;
    bool exited = false;
    int status = 0;
    Clock::time_point finished;
    std::thread reaper([&] {
        int s = 0;
        waitpid(pid, &s, 0);
        std::lock_guard lock(mutex);
        status = s;
        finished = Clock::now();
        exited = true;
        ended.notify_all();
    });
    {
        std::unique_lock lock(mutex);
        if (!ended.wait_until(lock, budgetEnd, [&] { return exited; })) {
            kill(pid, SIGTERM);  // the program prints what it decided and stops
        }
    }
    reaper.join();
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 127 || WEXITSTATUS(status) == 2) {
        std::fprintf(stderr, "vorquel-check ended with status %d\n", status);
    }

    Outcome outcome;
    std::ifstream in(outPath);
    std::string line;
    while (std::getline(in, line)) {
        // domain TAB verdict TAB source TAB reason
        std::vector<std::string> fields;
        std::stringstream row(line);
        for (std::string field; std::getline(row, field, '\t');) {
            fields.push_back(field);
        }
        if (fields.size() >= 4) {
            outcome.Count(world, fields[0], SaidByCommandLine(fields[1], fields[3]));
        }
    }
    outcome.complete = outcome.reached == world.Domains().size();
    const auto end = outcome.complete ? finished : std::min(finished, budgetEnd);
    outcome.seconds = std::chrono::duration<double>(end - start).count();
    outcome.TakeCounters(servers);
    return outcome;
}

// The service's page about one domain: free when "DOMAIN=>" comes before the
// taken-list heading; after it, taken ("已被注册") or undecided, with "(未检测)"
// when it was never asked.
Said SaidByPage(std::string_view page, const std::string& domain) {
    const std::size_t heading = page.find(vorquel::protocol::kTakenListHeading);
    const std::size_t entry = page.find(domain + std::string(vorquel::protocol::kEntryEnd));
    if (entry != std::string_view::npos && entry < heading) {
        return Said::Free;
    }
    constexpr std::string_view kTaken = "\xD2\xD1\xB1\xBB\xD7\xA2\xB2\xE1";  // 已被注册
    constexpr std::string_view kNotChecked = "(\xCE\xB4\xBC\xEC\xB2\xE2)";   // (未检测)
    const std::size_t row = page.find("<li>" + domain + " ", heading);
    if (heading == std::string_view::npos || row == std::string_view::npos) {
        return Said::Unknown;
    }
    const std::string_view rest = page.substr(row, page.find("</li>", row) - row);
    if (rest.find(kTaken) != std::string_view::npos) {
        return Said::Taken;
    }
    return rest.find(kNotChecked) != std::string_view::npos ? Said::NotChecked : Said::Unknown;
}

// (b) vorquel-checkd, one form a name, the next posted when the page came;
// none posted once the budget ran out. The service's start is not timed.
std::optional<Outcome> RunService(const RegistryWorld& world, const Settings& settings) {
    WorldServers servers(world, settings.rdapQps, settings.whoisMinInterval);
    Checkd checkd(EngineArguments(servers, settings.whoisOnly));
    if (!checkd.Started()) {
        std::fprintf(stderr, "vorquel-checkd did not start:\n%s\n", checkd.Log().c_str());
        return std::nullopt;
    }
    Outcome outcome;
    const auto& domains = world.Domains();
    const auto start = Clock::now();
    const auto budgetEnd = start + settings.budget;
    std::size_t posted = 0;
    for (std::size_t i = 0; i < domains.size() && Clock::now() < budgetEnd; i += 3) {
        const std::string& name =
            domains[i].name;  // the world lists a name's three suffixes together
        auto reply = vorquel::checkd::testing::Post(
            checkd.Url(), "query=" + name + "&com=.com&net=.net&org=.org");
        ++posted;
        for (const char* suffix : {".com", ".net", ".org"}) {
            const std::string domain = name + suffix;
            outcome.Count(world, domain,
                          reply.status == 200 ? SaidByPage(reply.body, domain) : Said::Unknown);
        }
    }
    outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    outcome.complete = outcome.reached == domains.size();
    outcome.TakeCounters(servers);
    return outcome;
}

void Print(const char* label, const Outcome& o, std::size_t total) {
    std::printf(
        "%-40s %6.1f s %6zu/%-6zu %7.1f dom/s %7.1f names/s  free %5zu  unknown %4zu  "
        "queries RDAP %5ld WHOIS %5ld DNS %6ld  429s %4ld  WHOIS limits %3ld  false free %zu  "
        "missed free %zu\n",
        label, o.seconds, o.reached, total, o.PerSecond(), o.PerSecond() / 3, o.free, o.unknown,
        o.rdapQueries, o.whoisQueries, o.dnsQueries, o.tooMany, o.whoisLimited, o.falseFree,
        o.missedFree);
    if (!o.complete && o.PerSecond() > 0) {
        std::printf(
            "%-40s stopped by the budget; the whole list would take about %.0f s (%.1f min) at "
            "this rate\n",
            "", total / o.PerSecond(), total / o.PerSecond() / 60);
    }
    if (o.outsideWorld > 0) {
        std::printf("%-40s %zu domains in the answers that the world does not hold!\n", "",
                    o.outsideWorld);
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    vorquel::OptionTable table;
    vorquel::bench::AddWorldOptions(&table, &settings.names, &settings.budget, &settings.rdapQps,
                                    &settings.seed);
    table.AddSwitch("--whois-only",
                    "WHOIS alone, without pacing or refusals on either side (the cost of each "
                    "path's own work)",
                    [&settings] {
                        settings.whoisOnly = true;
                        settings.whoisMinInterval = std::chrono::milliseconds(0);
                    });
    vorquel::bench::ReadBenchArguments(std::move(table),
                                       "Usage: cli_bench [--names N] [--budget-s S] [--rdap-qps Q] "
                                       "[--seed X] [--whois-only]",
                                       argc, argv);

    const RegistryWorld world(settings.names, settings.seed);
    const std::size_t total = world.Domains().size();
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("cli-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    {
        std::ofstream words(folder / "words.txt");
        for (std::size_t i = 0; i < total; i += 3) {
            words << world.Domains()[i].name << "\n";
        }
    }
    setenv("XDG_CACHE_HOME", folder.c_str(), 1);

    std::printf(
        "world: %ld names x .com .net .org = %zu domains (seed %llu): %zu delegated in DNS, %zu "
        "registered without name servers, %zu free\n",
        settings.names, total, static_cast<unsigned long long>(settings.seed),
        world.Count(Truth::Delegated), world.Count(Truth::RegisteredWithoutNameServers),
        world.Count(Truth::Free));
    if (settings.whoisOnly) {
        std::printf(
            "servers on 127.0.0.1: WHOIS as Verisign (.com .net) and PIR (.org), no refusals; "
            "both programs with --no-dns --no-rdap --whois-interval-ms 0 --whois-retries 0 "
            "--no-cache\n");
    } else {
        std::printf(
            "servers on 127.0.0.1: a DNS server per TLD (answering %s late); RDAP as "
            "Verisign (.com .net on one host) and PIR (.org), each allowing %d queries/s per "
            "client, 429 with Retry-After: 1 beyond; WHOIS laid out the same way, refusing a "
            "query less than %lld ms after the client's previous one\n",
            vorquel::bench::DnsLatencyText().c_str(), settings.rdapQps,
            static_cast<long long>(settings.whoisMinInterval.count()));
        std::printf(
            "both programs: every layer on (DNS, RDAP, WHOIS fallback) through --dns-server, "
            "--rdap-server, --whois-server; --no-cache; the engine's default workers and "
            "pacing\n");
    }
    std::printf(
        "each path: a fresh set of servers and %lld s; domains decided within it / all, their "
        "rate, and the time the whole list would take at it. (a) counts from its start to its "
        "end or the SIGTERM at the budget; (b) from its first form to the page of the last "
        "form posted within the budget\n",
        static_cast<long long>(settings.budget.count()));
    std::printf(
        "false free: reported free but registered; missed free: free but not reported free "
        "(taken or unknown)\n");
    std::fflush(stdout);

    const Outcome cli = RunCommandLine(world, settings, folder);
    Print("(a) vorquel-check -f LIST (in-process)", cli, total);
    const std::optional<Outcome> service = RunService(world, settings);
    std::filesystem::remove_all(folder);
    if (!service) {
        return 1;
    }
    Print("(b) vorquel-checkd, one form at a time", *service, total);

    const double ratio = service->PerSecond() > 0 ? cli.PerSecond() / service->PerSecond() : 0;
    std::printf(
        "(a) / (b): %.2fx the domains per second  [goal: the command line not slower than the "
        "service: %s]\n",
        ratio, ratio >= 1.0 ? "met" : "NOT met");
    bool correct = true;
    for (const auto& [label, o] : {std::pair{"(a)", &cli}, std::pair{"(b)", &*service}}) {
        const bool right =
            o->falseFree == 0 && o->missedFree == 0 && o->outsideWorld == 0 && o->reached > 0;
        correct = correct && right;
        std::printf(
            "%s against the world's truth: %zu false free, %zu missed free over %zu decided "
            "[goal: both 0: %s]\n",
            label, o->falseFree, o->missedFree, o->reached, right ? "met" : "NOT met");
    }
    return correct ? 0 : 1;
}
