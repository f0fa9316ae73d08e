// A scripted DNS server on 127.0.0.1 (UDP) for tests and benchmarks.
//
// It answers as a TLD's authoritative server does (RFC 1034 section 4.3.2,
// RFC 1035, RFC 2308):
//   - a name at or below a delegated domain: a referral, not authoritative (AA
//     clear), no answer records, the domain's NS records in the authority
//     section and the addresses of in-zone name servers as glue;
//   - the zone's apex: its NS records (authoritative), or NODATA with the SOA
//     for other types;
//   - a name with an address record (SetAddress): that A record;
//   - any other name in the zone: NXDOMAIN, authoritative, the zone's SOA in
//     the authority section;
//   - a name outside the zone: REFUSED.
// Other modes stay silent, refuse, fail or answer with an upward referral to
// the root, as a lame server does. Recursion is never offered (RA clear).
//
// Answers go out at once unless a latency is set: then each answer leaves a
// time drawn per query after its query came, as from a server across the
// internet, while the queries that come meanwhile are answered in their own
// time (the answers wait on a timer queue, not in the receiving loop).
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorquel::testing {

struct DnsQuestion {
    std::string name;  // lower case, no final dot
    int type = 0;      // 1 A, 2 NS, 6 SOA, 28 AAAA
    bool recursionDesired = false;
};

class ScriptedDnsServer {
  public:
    enum class Mode {
        Answer,          // as described above
        Silent,          // read queries, never answer
        Refuse,          // REFUSED to everything
        ServerFailure,   // SERVFAIL to everything
        UpwardReferral,  // NOERROR, no answer, the root's NS records in the authority section
    };

    // A server for the zone `apex` ("com", "cn", "com.cn"; "" for the root).
    explicit ScriptedDnsServer(std::string apex);
    ~ScriptedDnsServer();
    ScriptedDnsServer(const ScriptedDnsServer&) = delete;
    ScriptedDnsServer& operator=(const ScriptedDnsServer&) = delete;

    int Port() const { return port_; }

    void SetMode(Mode mode);
    // Each answer from now on is sent a time drawn evenly from [least, most]
    // after its query came; zero (the default): at once.
    void SetLatency(std::chrono::milliseconds least, std::chrono::milliseconds most);
    // Delegates `domain` to the name servers named (a zone cut below the apex).
    void Delegate(std::string domain, std::vector<std::string> nameServers);
    // The zone's own name servers, given for NS of the apex.
    void SetApexNameServers(std::vector<std::string> nameServers);
    // An A record (served as an answer, and as glue for in-zone name servers).
    void SetAddress(std::string name, std::string ipv4);
    // The SOA's primary server and mailbox (by default a.nic.APEX and hostmaster.nic.APEX).
    void SetSoa(std::string primary, std::string mailbox);

    std::vector<DnsQuestion> Questions() const;
    // True once at least n questions have arrived, false at the timeout.
    bool WaitForQuestions(std::size_t n, std::chrono::milliseconds timeout) const;

  private:
    void Run();
    std::string Answer(const std::string& query);

    std::string apex_;
    int socket_ = -1;
    int stopEvent_ = -1;
    int port_ = 0;
    std::thread thread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Mode mode_ = Mode::Answer;
    std::chrono::milliseconds leastLatency_{0};
    std::chrono::milliseconds mostLatency_{0};
    std::map<std::string, std::vector<std::string>, std::less<>> delegations_;
    std::vector<std::string> apexNameServers_;
    std::map<std::string, std::string> addresses_;
    std::string soaPrimary_;
    std::string soaMailbox_;
    std::vector<DnsQuestion> questions_;
};

// A loopback UDP port on which nothing listens (datagrams to it are refused).
int UnusedLoopbackUdpPort();

}  // namespace vorquel::testing
