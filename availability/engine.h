// The availability engine: decides batches of domains from the strongest
// evidence, fastest first (the cache, DNS delegation, RDAP where it covers
// the suffix, WHOIS), or from a sample registry file in offline mode. A
// domain is Free only on a registry's own "not registered" (or the sample
// registry's silence in offline mode); whatever no layer proves is Unknown.
//
// A fixed pool of workers decides the domains; waiting domains queue up to a
// fixed limit. A domain added to an open batch that needs no server (a bad
// name, the sample registry, the cache) is decided as it is added instead:
// handing it to a worker would cost more than deciding it. TrySubmit never blocks, so a server can
// turn a caller away when the queue is full; Submit waits for room. A domain that must ask a
// registry server then waits in that server's own queue, first come first
// served, holding no worker: a worker only ever takes work that can proceed
// now (the next domain whose server's pacing takes a query now, or a new
// domain), so a slow registry never holds up the others. The time allowed to
// a domain counts from when its work can start, so a long wait in a slow
// server's queue is no failure; a batch's own deadline still ends it, and a
// domain still waiting for its server then is "rate limited". Results arrive through a
// callback as each domain is decided, and every batch can be stopped: its
// undecided domains are then answered Unknown "not checked" at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "availability/evidence.h"
#include "availability/pacing/pacing_board.h"

namespace vorquel::availability {

class AnswerCache;
class LearnedRatesKeeper;
class OfflineRegistry;
class WhoisLayer;

// One domain to decide: a second-level name as typed (UTF-8) and a suffix
// with its leading dot (".com", ".com.cn").
struct DomainQuery {
    std::string name;
    std::string suffix;
};

struct Decision {
    std::size_t index = 0;  // the query's position in its batch
    std::string domain;     // name + suffix as given
    std::string
        asciiDomain;  // what the registries are asked (lower case, A-label); empty when invalid
    Evidence evidence;
};

// A layer that answers for one domain: RDAP has this shape. It returns
// promptly once stop is requested, and by the deadline.
using LayerCheck = std::function<Evidence(std::string_view asciiDomain, std::string_view suffix,
                                          Clock::time_point deadline, std::stop_token stop)>;
// A check that does not wait for its answer: done is called once with what
// the check gives, from any thread, by the deadline and promptly after stop
// (DnsDelegation::Start has this shape).
using LayerStart = std::function<void(std::string_view asciiDomain, std::string_view suffix,
                                      Clock::time_point deadline, std::stop_token stop,
                                      std::function<void(Evidence)> done)>;

// A check that waits for its answer, as a LayerStart that answers on the
// calling thread (the thread waits as long as the check).
LayerStart WaitingStart(LayerCheck check);

// The sources an engine decides from. Offline, when set, is the only one.
struct EngineLayers {
    std::shared_ptr<OfflineRegistry> offline;
    std::shared_ptr<AnswerCache> cache;
    // DNS delegation: its Taken ends the search; anything else passes the
    // domain on. No worker waits on a look-up, so many are in flight at once.
    LayerStart dns;
    std::function<bool(std::string_view suffix)> rdapCovers;
    // The suffixes RDAP names a service for ("com" or ".com"), for CoveredSuffixes().
    std::function<std::vector<std::string>()> rdapSuffixes;
    LayerCheck rdap;
    // The pacing key of the RDAP server for a suffix (RdapClient::PacingKeyFor).
    std::function<std::optional<std::string>(std::string_view suffix)> rdapPacingKey;
    std::shared_ptr<WhoisLayer> whois;
    // The pacing that rdap and whois share; the engine queues a domain under
    // its server's key and hands the layer the start it took. Null: the WHOIS
    // layer's own, and RDAP without queues.
    std::shared_ptr<PacingBoard> pacing;
    // Keeps the learned rates for the next run once the engine is done.
    std::shared_ptr<LearnedRatesKeeper> keepRates;
};

struct EngineSettings {
    std::size_t workers = 16;
    // Domains waiting for a worker, across all batches.
    std::size_t queueLimit = 1024;
    // DNS look-ups in flight at once.
    std::size_t dnsInFlight = 256;
    // Time allowed to each step of one domain (its DNS look-up, then its
    // registry query) from the moment the step can start.
    std::chrono::milliseconds domainTimeout{30'000};
    // Times a domain its registry server refused for the pace waits its turn
    // again (at the cut pace) before it is answered "rate limited"; only in a
    // batch without a deadline (a page answers what it has in its time).
    int paceRefusalsRetried = 3;
    // WHOIS for a suffix RDAP covers, when its RDAP server cannot be reached.
    bool whoisFallback = true;
    // What a caller turned away is told to wait before trying again.
    std::chrono::seconds busyRetryAfter{5};
};

class Engine {
  public:
    // Called once per domain of a batch, as soon as it is decided, from the
    // engine's threads (or from the thread that stops the batch). Calls for
    // one batch never overlap.
    using OnDecided = std::function<void(const Decision&)>;

    class Batch;
    // A submitted batch; keeps its results.
    class Ticket {
      public:
        Ticket() = default;
        // Blocks until every domain is decided or the batch's deadline passes;
        // what is undecided then is answered Unknown "timed out". The
        // decisions in the batch's order.
        std::vector<Decision> Wait();
        // Answers every undecided domain Unknown "not checked" at once.
        void Stop();
        explicit operator bool() const { return batch_ != nullptr; }

      private:
        friend class Engine;
        explicit Ticket(std::shared_ptr<Batch> batch) : batch_(std::move(batch)) {}
        std::shared_ptr<Batch> batch_;
    };

    struct BatchOptions {
        OnDecided onDecided;
        std::stop_token stop;                       // the caller's own stop
        std::optional<Clock::time_point> deadline;  // for the whole batch
    };

    class OpenBatch;
    // A batch that stays open for more domains, for lists of any length: it
    // keeps only its undecided domains, and Add waits while the batch has its
    // limit of them or the engine's queue is full, so what a caller reads
    // ahead stays bounded by the work in flight.
    class Stream {
      public:
        Stream() = default;
        // Queues one more domain and gives its index (0, 1, 2, ... in the
        // order added). Waits for room; once the batch is stopped it waits no
        // more and the domain is answered "not checked" at once.
        std::size_t Add(DomainQuery query);
        // No more domains will be added.
        void Close();
        // Blocks until the stream is closed and every domain added is decided
        // (or the deadline passes: the rest are answered "timed out").
        void Wait();
        // Answers every undecided domain "not checked" at once; so are the
        // ones added after.
        void Stop();
        bool Stopped() const;
        // Domains added and not yet decided.
        std::size_t Undecided() const;
        explicit operator bool() const { return batch_ != nullptr; }

      private:
        friend class Engine;
        Stream(Engine* engine, std::shared_ptr<OpenBatch> batch)
            : engine_(engine), batch_(std::move(batch)) {}
        Engine* engine_ = nullptr;
        std::shared_ptr<OpenBatch> batch_;
    };

    explicit Engine(EngineLayers layers, EngineSettings settings = {});
    // Stops every batch and joins the workers.
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Takes the whole batch or nothing, without waiting: an empty Ticket when
    // the queue has no room for it now (try again after BusyRetryAfter()).
    Ticket TrySubmit(std::vector<DomainQuery> queries, BatchOptions options = {});
    // Waits for room, a domain at a time, so a list of any length can go in.
    Ticket Submit(std::vector<DomainQuery> queries, BatchOptions options = {});
    // Submit and Wait.
    std::vector<Decision> Decide(std::vector<DomainQuery> queries, BatchOptions options = {});
    // A batch that domains are added to one at a time, at most maxUndecided
    // of them undecided at once.
    Stream Open(std::size_t maxUndecided, BatchOptions options = {});

    // Stops asking: every batch's undecided domains are answered Unknown "not
    // checked" at once, and later batches are answered so without a query.
    void Stop();

    // Every registry suffix a source of this engine can ask about: those RDAP
    // names a service for and those the WHOIS table names a server for, in A-label
    // form with their dots (".com", ".xn--fiqs8s"), sorted. Empty offline.
    std::vector<std::string> CoveredSuffixes() const;

    // How each registry server asked so far is being asked, with the domains
    // waiting for it, busiest first; empty without shared pacing (offline).
    std::vector<ServerPace> PaceReport() const;

    std::chrono::seconds BusyRetryAfter() const { return settings_.busyRetryAfter; }
    const EngineSettings& Settings() const { return settings_; }

  private:
    class Job;
    struct Pending;
    struct Task {
        std::shared_ptr<Job> batch;
        std::size_t index = 0;
        // Past its first step: waits for a registry server.
        std::shared_ptr<Pending> pending;
        std::uint64_t arrival = 0;  // order of arrival in the server queues
    };
    // Waits for room in the queue (or the stop) and queues the task; false
    // when stopped first.
    bool Enqueue(Task task, std::stop_token stop);
    std::shared_ptr<Batch> NewBatch(std::vector<DomainQuery> queries, BatchOptions options);
    void Work(std::stop_token stop);
    // Under queueMutex_: the oldest waiting domain whose server takes a query
    // now (its start taken); else *wake becomes when one may.
    bool TakeStartable(Clock::time_point now, Task* task, std::string* key,
                       std::optional<Clock::time_point>* wake);
    // Queues the domain under its registry server's key; with notBefore
    // later than now, first among the retries until then.
    void Park(Task task, const std::string& key, std::optional<Clock::time_point> notBefore);
    // Under queueMutex_: the domain joins its server's queue.
    void QueueForServer(Task task, const std::string& key);
    // Under queueMutex_: the retries whose time has come join their servers'
    // queues; *wake becomes the next retry's time when sooner.
    void ReleaseRetries(Clock::time_point now, std::optional<Clock::time_point>* wake);
    Clock::time_point StepDeadline(Job& batch) const;
    // Decides at once what needs no server at all (a bad name, a suffix no
    // registry holds, the sample registry, the cache), or sets *pending for
    // the steps that ask one.
    std::optional<Evidence> Settle(const DomainQuery& query, std::string* asciiDomain,
                                   std::shared_ptr<Pending>* pending) const;
    // The DNS step, handed over: the domain comes back to a worker through
    // dnsDone_ with what DNS said. Takes over the task's DNS slot.
    void StartDelegation(Task task, Clock::time_point deadline);
    // Gives back a DNS slot a worker took and did not use.
    void ReleaseDnsSlot();
    // A domain added to an open batch: settled in the adding thread when it
    // can be (a hand-over to a worker would cost more than the decision),
    // queued for a worker otherwise.
    void Admit(const std::shared_ptr<Job>& batch, std::size_t index);
    // Runs the domain's registry steps as far as it can; none when it must
    // wait in its server's queue (*key names it). admittedKey: the server
    // whose start the scheduler took for this step.
    // *notBefore: the domain asks again only then (a WHOIS back-off).
    std::optional<Evidence> Continue(Pending& pending, const std::string& admittedKey,
                                     Clock::time_point deadline, const std::stop_token& stop,
                                     std::string* key, std::optional<Clock::time_point>* notBefore);
    Evidence Remember(const std::string& ascii, Evidence e) const;

    const EngineLayers layers_;
    const EngineSettings settings_;
    std::shared_ptr<PacingBoard> pacing_;
    std::uint64_t pacingListener_ = 0;
    std::stop_source stopAll_;
    mutable std::mutex queueMutex_;
    std::condition_variable_any queueChanged_;  // workers wait for work
    std::condition_variable_any roomChanged_;   // Submit waits for room in queue_
    std::uint64_t changes_ = 0;                 // so waiting workers see the queues change
    // The earliest time a waiting worker sleeps until, for what the pacing
    // or a back-off holds; none when no worker keeps one.
    std::optional<Clock::time_point> keptWake_;
    std::deque<Task> queue_;
    // Domains back from their DNS look-up, to go on with first.
    std::deque<Task> dnsDone_;
    std::size_t dnsInFlight_ = 0;  // DNS slots taken (look-ups under way)
    std::condition_variable dnsIdle_;
    // Domains waiting for their registry server, by pacing key, oldest first.
    std::map<std::string, std::deque<Task>> serverQueues_;
    // Domains backing off before they ask their server again, by time, with
    // the server's key.
    std::multimap<Clock::time_point, std::pair<Task, std::string>> retries_;
    std::uint64_t arrivals_ = 0;
    std::vector<std::jthread> workers_;
};

}  // namespace vorquel::availability
