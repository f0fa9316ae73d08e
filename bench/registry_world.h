// A simulated registry world on loopback for the engine benchmark: a fixed,
// seeded list of domains under .com .net .org, each delegated in DNS,
// registered without name servers, or free; and the registries' servers
// answering about it as the real ones do:
//   - per TLD a DNS server acting as the TLD's authoritative server (a
//     referral with the domain's NS records for a delegated domain, NXDOMAIN
//     for any other name), each answer 10-40 ms late as across the internet,
//     the queries meanwhile answered in their own time;
//   - RDAP servers laid out as Verisign's (.com and .net on one host) and
//     PIR's (.org), each allowing a number of queries per second per client
//     (a token bucket holding one second's worth, so a second's burst passes
//     as under a sliding one-second window) and answering 429 with
//     "Retry-After: 1" beyond (RFC 7480 section 5.5);
//   - WHOIS servers laid out the same way, in the registries' own wording,
//     each refusing a client that asks again too soon, as registries do:
//     PIR with its "WHOIS LIMIT EXCEEDED" line, Verisign by closing the
//     connection without a word.
// Every server counts what it was asked and how often it said "slow down".
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "tests/support/scripted_dns_server.h"

namespace vorquel::bench {

enum class Truth { Delegated, RegisteredWithoutNameServers, Free };

struct WorldDomain {
    std::string name;    // the second-level label, lower case
    std::string suffix;  // ".com", ".net", ".org"
    Truth truth = Truth::Free;
};

struct WorldShares {
    int delegatedPercent = 70;
    int withoutNameServersPercent = 5;  // the rest is free
};

class RegistryWorld {
  public:
    // names × .com .net .org, every domain's truth drawn from a generator
    // seeded with seed, so every run (and every configuration) sees the same world.
    RegistryWorld(long names, std::uint64_t seed, WorldShares shares = {});

    const std::vector<WorldDomain>& Domains() const { return domains_; }
    // The truth of "name.suffix" (lower case); nothing for a domain outside the world.
    std::optional<Truth> TruthOf(std::string_view domain) const;
    std::size_t Count(Truth truth) const;

  private:
    std::vector<WorldDomain> domains_;
    std::unordered_map<std::string, Truth> byDomain_;
};

// Which registry a server plays: its layout, its paths and its wording.
enum class Registry { Verisign, Pir };

// An RDAP service over plain HTTP/1.1 on 127.0.0.1, connections kept alive,
// one thread per connection. Verisign's paths are /com/v1/domain/NAME and
// /net/v1/domain/NAME; PIR's /rdap/domain/NAME.
class RdapWorldServer {
  public:
    // queriesPerSecond: the allowance per client, a fraction of one too (1.5).
    RdapWorldServer(const RegistryWorld& world, Registry registry, double queriesPerSecond);
    ~RdapWorldServer();
    RdapWorldServer(const RdapWorldServer&) = delete;
    RdapWorldServer& operator=(const RdapWorldServer&) = delete;

    // The base URL of the suffix (".com"), ending in '/'.
    std::string BaseUrl(std::string_view suffix) const;
    // "127.0.0.1:PORT", as the pacing key names the server.
    std::string HostPort() const { return "127.0.0.1:" + std::to_string(port_); }
    long Requests() const { return requests_.load(); }
    // When the first request came, for the rate a run reached (from then on).
    std::chrono::steady_clock::time_point FirstRequestAt() const {
        return std::chrono::steady_clock::time_point(
            std::chrono::steady_clock::duration(firstRequest_.load()));
    }
    long TooManyRequests() const { return tooMany_.load(); }
    // Every answer from now on is delayed by a time drawn evenly from [least, most],
    // as a registry across the internet answers in 80-200 ms.
    void SetLatency(std::chrono::milliseconds least, std::chrono::milliseconds most);
    // When the last answer went out (any answer), for the rate a run reached.
    std::chrono::steady_clock::time_point LastAnswerAt() const {
        return std::chrono::steady_clock::time_point(
            std::chrono::steady_clock::duration(lastAnswer_.load()));
    }

  private:
    void Accept();
    void Serve(int client, std::string peer);
    bool Admit(const std::string& peer);
    std::string Respond(std::string_view requestLine, const std::string& peer);

    const RegistryWorld& world_;
    const Registry registry_;
    const double rate_;      // tokens per second
    const double capacity_;  // the bucket's size: a second's worth, one query at least
    int listener_ = -1;
    int wake_ = -1;
    int port_ = 0;
    std::atomic<long> requests_{0};
    std::atomic<long> tooMany_{0};
    std::atomic<long> leastLatencyMs_{0};
    std::atomic<long> mostLatencyMs_{0};
    std::atomic<std::chrono::steady_clock::rep> lastAnswer_{0};
    std::atomic<std::chrono::steady_clock::rep> firstRequest_{0};

    std::mutex mutex_;  // guards what follows
    struct Bucket {
        double tokens = 0;
        std::chrono::steady_clock::time_point filledAt;
    };
    std::map<std::string, Bucket> buckets_;  // per client address
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

// A WHOIS server on 127.0.0.1 port-43 style: one query line, one answer, close.
// A client whose query comes less than minInterval after its previous one is
// refused in the registry's way.
class WhoisWorldServer {
  public:
    WhoisWorldServer(const RegistryWorld& world, Registry registry,
                     std::chrono::milliseconds minInterval);
    ~WhoisWorldServer();
    WhoisWorldServer(const WhoisWorldServer&) = delete;
    WhoisWorldServer& operator=(const WhoisWorldServer&) = delete;

    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
    long Queries() const { return queries_.load(); }
    long LimitAnswers() const { return limited_.load(); }

  private:
    void Serve();
    void Answer(int client, const std::string& peer);

    const RegistryWorld& world_;
    const Registry registry_;
    const std::chrono::milliseconds minInterval_;
    int listener_ = -1;
    int wake_ = -1;
    int port_ = 0;
    std::atomic<long> queries_{0};
    std::atomic<long> limited_{0};
    std::map<std::string, std::chrono::steady_clock::time_point> lastQuery_;  // per client
    std::thread thread_;
};

// A CNNIC-like WHOIS server for .cn on 127.0.0.1, a thread per connection,
// each answer 100-300 ms late. The world holds no .cn domains: NAME.cn has
// the truth of NAME.com. A client asking again sooner than 1/allowance after
// its previous query is told CNNIC's "Queried interval is too short.".
class CnnicWorldServer {
  public:
    CnnicWorldServer(const RegistryWorld& world, double allowancePerSecond);
    ~CnnicWorldServer();
    CnnicWorldServer(const CnnicWorldServer&) = delete;
    CnnicWorldServer& operator=(const CnnicWorldServer&) = delete;

    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
    long Queries() const { return queries_.load(); }
    long LimitAnswers() const { return limited_.load(); }
    std::chrono::steady_clock::time_point LastAnswerAt() const {
        return std::chrono::steady_clock::time_point(
            std::chrono::steady_clock::duration(lastAnswer_.load()));
    }

  private:
    void Accept();
    void Answer(int client, const std::string& peer);

    const RegistryWorld& world_;
    const std::chrono::steady_clock::duration interval_;
    int listener_ = -1;
    int wake_ = -1;
    int port_ = 0;
    std::atomic<long> queries_{0};
    std::atomic<long> limited_{0};
    std::atomic<std::chrono::steady_clock::rep> lastAnswer_{0};
    std::mutex mutex_;                                                        // guards what follows
    std::map<std::string, std::chrono::steady_clock::time_point> lastQuery_;  // per client
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

// How late the world's DNS servers answer, drawn per query: the time to a
// TLD's nearest anycast server and back.
inline constexpr std::chrono::milliseconds kDnsLeastLatency{10};
inline constexpr std::chrono::milliseconds kDnsMostLatency{40};
// "10-40 ms", for the benchmarks' description of the world.
inline std::string DnsLatencyText() {
    return std::to_string(kDnsLeastLatency.count()) + "-" +
           std::to_string(kDnsMostLatency.count()) + " ms";
}

// The TLD's authoritative DNS server, holding the world's delegations under
// it, answering with the world's DNS latency.
std::unique_ptr<testing::ScriptedDnsServer> MakeTldServer(const RegistryWorld& world,
                                                          std::string_view suffix);

// Every server of the world: a DNS server per TLD, RDAP and WHOIS as Verisign
// (.com .net) and PIR (.org). A benchmark starts a fresh set for each thing it
// measures, so that counters and rate limits start from nothing.
struct WorldServers {
    WorldServers(const RegistryWorld& world, int rdapQueriesPerSecond,
                 std::chrono::milliseconds whoisMinInterval);

    long RdapRequests() const { return verisignRdap.Requests() + pirRdap.Requests(); }
    long RdapTooMany() const { return verisignRdap.TooManyRequests() + pirRdap.TooManyRequests(); }
    long WhoisQueries() const { return verisignWhois.Queries() + pirWhois.Queries(); }
    long WhoisLimited() const { return verisignWhois.LimitAnswers() + pirWhois.LimitAnswers(); }
    long DnsQuestions() const;

    std::unique_ptr<testing::ScriptedDnsServer> com, net, org;
    RdapWorldServer verisignRdap, pirRdap;
    WhoisWorldServer verisignWhois, pirWhois;
};

}  // namespace vorquel::bench
