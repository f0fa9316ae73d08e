// The engine itself: the order of its layers, its bounded pool and queue,
// results as each domain is decided, stopping, and a layer that throws. The
// DNS and RDAP layers here are recording stand-ins that answer as those layers
// answer (Taken "delegated", RDAP 404 free, 429 rate limited, unreachable);
// WHOIS is a scripted server on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "availability/answer_cache.h"
#include "availability/engine.h"
#include "availability/offline_registry.h"
#include "availability/whois_layer.h"
#include "tests/availability/availability_test_helpers.h"
#include "tests/support/scripted_whois_server.h"

namespace vorquel::availability {
namespace {

using namespace std::chrono_literals;
using testing::BundledDirectory;
using vorquel::testing::ScriptedWhoisReply;
using vorquel::testing::ScriptedWhoisServer;

Evidence Said(Verdict verdict, Layer layer, Reason reason, bool unreachable = false) {
    Evidence e;
    e.verdict = verdict;
    e.layer = layer;
    e.reason = reason;
    e.serverUnreachable = unreachable;
    return e;
}

// A layer that answers from a table by domain and notes every domain asked.
class RecordingLayer {
  public:
    explicit RecordingLayer(std::map<std::string, Evidence> answers)
        : answers_(std::move(answers)) {}
    LayerCheck Fn() {
        return
            [this](std::string_view domain, std::string_view, Clock::time_point, std::stop_token) {
                std::lock_guard lock(mutex_);
                asked_.emplace_back(domain);
                auto it = answers_.find(std::string(domain));
                return it != answers_.end() ? it->second : Evidence{};
            };
    }
    std::vector<std::string> Asked() {
        std::lock_guard lock(mutex_);
        return asked_;
    }

  private:
    std::map<std::string, Evidence> answers_;
    std::mutex mutex_;
    std::vector<std::string> asked_;
};

WhoisDirectory PointedAt(const std::string& address) {
    WhoisDirectory d = BundledDirectory();
    for (const char* suffix : {".com", ".net", ".org", ".cn"}) {
        std::string error;
        EXPECT_TRUE(OverrideWhoisServer(std::string(suffix) + "=" + address, &d, &error)) << error;
    }
    return d;
}

WhoisTuning Quick() {
    WhoisTuning t;
    t.queryTimeout = 2s;
    t.retries = 0;
    t.interval = 0ms;
    return t;
}

// The WHOIS server answers every query as its registry would for a free name.
ScriptedWhoisServer::Script NotFound() {
    return [](const std::string& query, int) {
        if (query.starts_with("domain ")) {
            std::string upper = query.substr(7);
            for (char& c : upper) {
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            }
            return ScriptedWhoisReply::Say("No match for domain \"" + upper + "\".\r\n");
        }
        if (query.ends_with(".org")) {
            return ScriptedWhoisReply::Say("NOT FOUND\r\n");
        }
        return ScriptedWhoisReply::Say("No matching record.\r\n");
    };
}

std::vector<std::string> Lines(const ScriptedWhoisServer& server) {
    std::vector<std::string> lines;
    for (const auto& q : server.Queries()) {
        lines.push_back(q.raw.substr(0, q.raw.size() - 2));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

TEST(EngineOrder, StrongestEvidenceFirstAndOnlyWhatIsNeeded) {
    struct Case {
        const char* what;
        DomainQuery query;
        std::map<std::string, Evidence> dns, rdap;
        Verdict verdict;
        Layer layer;
        bool rdapAsked;
        std::vector<std::string> whoisLines;
    };
    const std::string d = "abc.com";
    const Case cases[] = {
        {"delegated: taken without any registry query",
         {"abc", ".com"},
         {{d, Said(Verdict::Taken, Layer::Dns, Reason::Delegated)}},
         {},
         Verdict::Taken,
         Layer::Dns,
         false,
         {}},
        {"not delegated, RDAP 404: free",
         {"abc", ".com"},
         {{d, Said(Verdict::Unknown, Layer::Dns, Reason::Nxdomain)}},
         {{d, Said(Verdict::Free, Layer::Rdap, Reason::NotFound)}},
         Verdict::Free,
         Layer::Rdap,
         true,
         {}},
        {"a DNS layer calling a name free is not believed",
         {"abc", ".com"},
         {{d, Said(Verdict::Free, Layer::Dns, Reason::Nxdomain)}},
         {{d, Said(Verdict::Taken, Layer::Rdap, Reason::Registered)}},
         Verdict::Taken,
         Layer::Rdap,
         true,
         {}},
        {"RDAP rate limited: unknown, WHOIS not asked",
         {"abc", ".com"},
         {},
         {{d, Said(Verdict::Unknown, Layer::Rdap, Reason::RateLimited)}},
         Verdict::Unknown,
         Layer::Rdap,
         true,
         {}},
        {"RDAP unreachable: WHOIS decides",
         {"abc", ".com"},
         {},
         {{d, Said(Verdict::Unknown, Layer::Rdap, Reason::Unreachable, true)}},
         Verdict::Free,
         Layer::Whois,
         true,
         {"domain abc.com"}},
        {".cn has no RDAP: WHOIS decides",
         {"abc", ".cn"},
         {},
         {},
         Verdict::Free,
         Layer::Whois,
         false,
         {"abc.cn"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedWhoisServer whois(NotFound());
        RecordingLayer dns(c.dns), rdap(c.rdap);
        EngineLayers layers;
        layers.cache = std::make_shared<AnswerCache>();
        layers.dns = WaitingStart(dns.Fn());
        layers.rdap = rdap.Fn();
        layers.rdapCovers = [](std::string_view suffix) { return suffix != ".cn"; };
        layers.whois = std::make_shared<WhoisLayer>(PointedAt(whois.Address()), Quick());
        Engine engine(std::move(layers));
        std::vector<Decision> out = engine.Decide({c.query});
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].evidence.verdict, c.verdict);
        EXPECT_EQ(out[0].evidence.layer, c.layer);
        EXPECT_EQ(dns.Asked().size(), 1u);
        EXPECT_EQ(rdap.Asked().size(), c.rdapAsked ? 1u : 0u);
        EXPECT_EQ(Lines(whois), c.whoisLines);
    }
}

TEST(EngineOrder, NoFallbackLeavesAnUnreachableRdapUnknown) {
    ScriptedWhoisServer whois(NotFound());
    RecordingLayer rdap(
        {{"abc.com", Said(Verdict::Unknown, Layer::Rdap, Reason::Unreachable, true)}});
    EngineLayers layers;
    layers.rdap = rdap.Fn();
    layers.rdapCovers = [](std::string_view) { return true; };
    layers.whois = std::make_shared<WhoisLayer>(PointedAt(whois.Address()), Quick());
    EngineSettings settings;
    settings.whoisFallback = false;
    Engine engine(std::move(layers), settings);
    std::vector<Decision> out = engine.Decide({{"abc", ".com"}});
    EXPECT_EQ(out.at(0).evidence.verdict, Verdict::Unknown);
    EXPECT_EQ(ReasonWords(out.at(0).evidence), "unreachable");
    EXPECT_EQ(whois.Connections(), 0);
}

TEST(EngineOrder, CacheShortCircuitsEveryLayer) {
    ScriptedWhoisServer whois(NotFound());
    RecordingLayer dns({}), rdap({});
    auto cache = std::make_shared<AnswerCache>();
    cache->Put("abc.com", Verdict::Taken);
    cache->Put("abc.cn", Verdict::Free);
    EngineLayers layers;
    layers.cache = cache;
    layers.dns = WaitingStart(dns.Fn());
    layers.rdap = rdap.Fn();
    layers.rdapCovers = [](std::string_view suffix) { return suffix != ".cn"; };
    layers.whois = std::make_shared<WhoisLayer>(PointedAt(whois.Address()), Quick());
    Engine engine(std::move(layers));
    std::vector<Decision> out = engine.Decide({{"ABC", ".com"}, {"abc", ".cn"}});
    EXPECT_EQ(out.at(0).evidence.verdict, Verdict::Taken);
    EXPECT_EQ(out.at(1).evidence.verdict, Verdict::Free);
    EXPECT_EQ(out.at(0).evidence.layer, Layer::Cache);
    EXPECT_EQ(out.at(1).evidence.layer, Layer::Cache);
    EXPECT_TRUE(dns.Asked().empty());
    EXPECT_TRUE(rdap.Asked().empty());
    EXPECT_EQ(whois.Connections(), 0);
}

// A layer that holds every domain until released, counting how many it holds
// at once; stop releases at once, as the real layers do.
class HoldingLayer {
  public:
    LayerCheck Fn() {
        return [this](std::string_view, std::string_view, Clock::time_point deadline,
                      std::stop_token stop) {
            std::unique_lock lock(mutex_);
            ++holding_;
            ++entered_;
            most_ = std::max(most_, holding_);
            changed_.notify_all();
            bool released = changed_.wait_until(lock, stop, deadline, [&] { return released_; });
            --holding_;
            return released ? Said(Verdict::Taken, Layer::Dns, Reason::Delegated)
                            : Said(Verdict::Unknown, Layer::Dns, Reason::Stopped);
        };
    }
    bool WaitForEntered(int n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return entered_ >= n; });
    }
    void Release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    int Most() {
        std::lock_guard lock(mutex_);
        return most_;
    }
    int Entered() {
        std::lock_guard lock(mutex_);
        return entered_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    int holding_ = 0, entered_ = 0, most_ = 0;
    bool released_ = false;
};

std::vector<DomainQuery> Names(int n, const char* suffix = ".com") {
    std::vector<DomainQuery> q;
    for (int i = 0; i < n; ++i) {
        q.push_back({"n" + std::to_string(i), suffix});
    }
    return q;
}

// No more domains in flight than workers, no more waiting than the queue
// holds; a batch that does not fit is turned away whole and at once.
TEST(EnginePool, BoundedWorkersAndQueueTurnAwayWhatDoesNotFit) {
    HoldingLayer dns;
    EngineLayers layers;
    layers.dns = WaitingStart(dns.Fn());
    EngineSettings settings;
    settings.workers = 3;
    settings.queueLimit = 4;
    Engine engine(std::move(layers), settings);

    Engine::Ticket first = engine.TrySubmit(Names(7));  // 3 taken by workers, 4 wait
    ASSERT_TRUE(first);
    ASSERT_TRUE(dns.WaitForEntered(3));
    EXPECT_FALSE(engine.TrySubmit(Names(1)));  // the queue is full
    dns.Release();
    std::vector<Decision> out = first.Wait();
    ASSERT_EQ(out.size(), 7u);
    for (const Decision& d : out) {
        EXPECT_EQ(d.evidence.verdict, Verdict::Taken) << d.domain;
    }
    EXPECT_EQ(dns.Most(), 3);
    EXPECT_TRUE(engine.TrySubmit(Names(4)));  // room again
}

// Submit takes a list longer than the queue, a domain at a time, and the
// callback sees every domain once, with its index.
TEST(EnginePool, LongListsGoInAsRoomComesAndEachResultArrivesOnce) {
    ScriptedWhoisServer whois(NotFound());
    EngineLayers layers;
    layers.whois = std::make_shared<WhoisLayer>(PointedAt(whois.Address()), Quick());
    EngineSettings settings;
    settings.workers = 2;
    settings.queueLimit = 3;
    Engine engine(std::move(layers), settings);
    std::mutex mutex;
    std::vector<int> seen(40, 0);
    Engine::BatchOptions options;
    options.onDecided = [&](const Decision& d) {
        std::lock_guard lock(mutex);
        seen.at(d.index) += 1;
    };
    std::vector<Decision> out = engine.Decide(Names(40, ".org"), options);
    ASSERT_EQ(out.size(), 40u);
    for (std::size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i].index, i);
        EXPECT_EQ(out[i].domain, "n" + std::to_string(i) + ".org");
        EXPECT_EQ(out[i].evidence.verdict, Verdict::Free);
        EXPECT_EQ(seen[i], 1) << i;
    }
    EXPECT_EQ(whois.Connections(), 40);
}

// A decided domain is delivered while others of its batch still wait.
TEST(EngineBatch, EachResultIsDeliveredAsSoonAsItIsDecided) {
    ScriptedWhoisServer silent(
        [](const std::string&, int) { return ScriptedWhoisReply::Silent(); });
    ScriptedWhoisServer pir(NotFound());
    WhoisDirectory d = PointedAt(silent.Address());
    std::string error;
    ASSERT_TRUE(OverrideWhoisServer(".org=" + pir.Address(), &d, &error)) << error;
    WhoisTuning tuning = Quick();
    tuning.queryTimeout = 600s;
    EngineLayers layers;
    layers.whois = std::make_shared<WhoisLayer>(std::move(d), tuning);
    Engine engine(std::move(layers));

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Decision> delivered;
    Engine::BatchOptions options;
    options.onDecided = [&](const Decision& decision) {
        std::lock_guard lock(mutex);
        delivered.push_back(decision);
        changed.notify_all();
    };
    Engine::Ticket ticket = engine.TrySubmit({{"abc", ".com"}, {"abc", ".org"}}, options);
    ASSERT_TRUE(ticket);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return !delivered.empty(); }));
        EXPECT_EQ(delivered.size(), 1u);  // .com still waits on its silent server
        EXPECT_EQ(delivered[0].domain, "abc.org");
        EXPECT_EQ(delivered[0].evidence.verdict, Verdict::Free);
    }
    ticket.Stop();
    std::vector<Decision> out = ticket.Wait();
    EXPECT_EQ(out.at(0).evidence.reason, Reason::NotChecked);
    EXPECT_EQ(out.at(1).evidence.verdict, Verdict::Free);
    std::lock_guard lock(mutex);
    EXPECT_EQ(delivered.size(), 2u);
}

// A stop, from the caller's token or the engine's Stop, answers every
// undecided domain "not checked" at once, without waiting on the layers.
TEST(EngineBatch, StopAnswersEveryUndecidedDomainNotChecked) {
    for (const char* how : {"caller's token", "engine Stop"}) {
        SCOPED_TRACE(how);
        HoldingLayer dns;
        EngineLayers layers;
        layers.dns = WaitingStart(dns.Fn());
        EngineSettings settings;
        settings.workers = 2;
        settings.domainTimeout = 3600s;
        auto engine = std::make_unique<Engine>(std::move(layers), settings);
        std::stop_source caller;
        std::atomic<int> calls{0};
        Engine::BatchOptions options;
        options.stop = caller.get_token();
        options.onDecided = [&](const Decision&) { ++calls; };
        Engine::Ticket ticket = engine->TrySubmit(Names(6), options);
        ASSERT_TRUE(ticket);
        ASSERT_TRUE(dns.WaitForEntered(2));
        if (std::string(how) == "engine Stop") {
            engine->Stop();
        } else {
            caller.request_stop();
        }
        // Every domain is answered by the stop itself, so Wait returns at once.
        std::vector<Decision> out = ticket.Wait();
        ASSERT_EQ(out.size(), 6u);
        for (const Decision& d : out) {
            EXPECT_EQ(d.evidence.verdict, Verdict::Unknown) << d.domain;
            EXPECT_EQ(d.evidence.reason, Reason::NotChecked) << d.domain;
        }
        EXPECT_EQ(calls.load(), 6);
        EXPECT_EQ(dns.Entered(), 2);  // the queued four were never asked
        engine.reset();               // the held two end with the stop
        EXPECT_EQ(calls.load(), 6);
    }
}

TEST(EngineBatch, AfterStopEveryBatchIsAnsweredWithoutAQuery) {
    ScriptedWhoisServer whois(NotFound());
    EngineLayers layers;
    layers.whois = std::make_shared<WhoisLayer>(PointedAt(whois.Address()), Quick());
    Engine engine(std::move(layers));
    engine.Stop();
    std::vector<Decision> out = engine.Decide({{"abc", ".com"}, {"abc", ".org"}});
    for (const Decision& d : out) {
        EXPECT_EQ(d.evidence.reason, Reason::NotChecked);
    }
    EXPECT_EQ(whois.Connections(), 0);
}

// A layer that throws costs its domain an unknown answer, not a worker.
TEST(EngineBatch, ALayerThatThrowsLeavesItsDomainUnknownAndTheEngineWorking) {
    EngineLayers layers;
    layers.dns = WaitingStart([](std::string_view domain, std::string_view, Clock::time_point,
                                 std::stop_token) -> Evidence {
        if (domain.starts_with("bad")) {
            throw std::runtime_error("resource temporarily unavailable");
        }
        return Said(Verdict::Taken, Layer::Dns, Reason::Delegated);
    });
    EngineSettings settings;
    settings.workers = 1;
    Engine engine(std::move(layers), settings);
    std::vector<Decision> out = engine.Decide({{"bad", ".com"}, {"good", ".com"}});
    EXPECT_EQ(out.at(0).evidence.verdict, Verdict::Unknown);
    EXPECT_EQ(out.at(0).evidence.detail, "resource temporarily unavailable");
    EXPECT_EQ(out.at(1).evidence.verdict, Verdict::Taken);
}

// A DNS layer that keeps every look-up until the test answers it, as an
// asynchronous layer does; a stop answers a look-up at once, as
// DnsDelegation's does.
class ParkedDns {
  public:
    LayerStart Fn() {
        return [this](std::string_view domain, std::string_view, Clock::time_point,
                      std::stop_token stop, std::function<void(Evidence)> done) {
            auto lookUp = std::make_shared<LookUp>();
            lookUp->domain = std::string(domain);
            lookUp->done = std::move(done);
            {
                std::lock_guard lock(mutex_);
                lookUps_.push_back(lookUp);
                most_ = std::max(most_, lookUps_.size());
                changed_.notify_all();
            }
            // Outside the lock: a stop already requested answers at once.
            auto onStop = std::make_unique<std::stop_callback<std::function<void()>>>(
                std::move(stop), std::function<void()>([this, lookUp] {
                    Answer(lookUp, Said(Verdict::Unknown, Layer::Dns, Reason::Stopped));
                }));
            std::lock_guard lock(mutex_);
            onStops_.push_back(std::move(onStop));
        };
    }
    bool WaitForInFlight(std::size_t n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return lookUps_.size() >= n; });
    }
    // Answers every look-up now in flight: names starting with "t" are delegated.
    void AnswerAll() {
        std::vector<std::shared_ptr<LookUp>> now;
        {
            std::lock_guard lock(mutex_);
            now = lookUps_;
        }
        for (const auto& lookUp : now) {
            Answer(lookUp, lookUp->domain.starts_with("t")
                               ? Said(Verdict::Taken, Layer::Dns, Reason::Delegated)
                               : Said(Verdict::Unknown, Layer::Dns, Reason::NoDelegation));
        }
    }
    std::size_t Most() {
        std::lock_guard lock(mutex_);
        return most_;
    }

  private:
    struct LookUp {
        std::string domain;
        std::function<void(Evidence)> done;
        std::once_flag answered;
    };
    void Answer(const std::shared_ptr<LookUp>& lookUp, Evidence e) {
        std::call_once(lookUp->answered, [&] {
            {
                std::lock_guard lock(mutex_);
                std::erase(lookUps_, lookUp);
            }
            lookUp->done(std::move(e));
        });
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::shared_ptr<LookUp>> lookUps_;
    std::size_t most_ = 0;
    // Kept until the end: the engine goes first.
    std::vector<std::unique_ptr<std::stop_callback<std::function<void()>>>> onStops_;
};

// DNS look-ups hold no worker: two workers keep the limit of look-ups in
// flight, never more, and every answer comes back to its domain.
TEST(EngineDns, ManyLookUpsAreInFlightWithFewWorkersUpToTheLimit) {
    ParkedDns dns;
    EngineLayers layers;
    layers.dns = dns.Fn();
    EngineSettings settings;
    settings.workers = 2;
    settings.dnsInFlight = 8;
    Engine engine(std::move(layers), settings);
    std::vector<DomainQuery> queries;
    for (int i = 0; i < 20; ++i) {
        queries.push_back({(i % 2 == 0 ? "t" : "u") + std::to_string(i), ".com"});
    }
    Engine::Ticket ticket = engine.Submit(queries);
    ASSERT_TRUE(dns.WaitForInFlight(8));
    dns.AnswerAll();
    ASSERT_TRUE(dns.WaitForInFlight(8));
    dns.AnswerAll();
    ASSERT_TRUE(dns.WaitForInFlight(4));
    dns.AnswerAll();
    std::vector<Decision> out = ticket.Wait();
    EXPECT_EQ(dns.Most(), 8u);
    ASSERT_EQ(out.size(), 20u);
    for (const Decision& d : out) {
        if (d.domain.starts_with("t")) {
            EXPECT_EQ(d.evidence.verdict, Verdict::Taken) << d.domain;
        } else {
            // Nothing after DNS here: no delegation proves nothing.
            EXPECT_EQ(d.evidence.reason, Reason::NoSource) << d.domain;
        }
    }
}

// A stop answers the domains whose look-ups are in flight "not checked", and
// the engine goes away only once every look-up has called back.
TEST(EngineDns, AStopAnswersDomainsWithLookUpsInFlight) {
    ParkedDns dns;
    std::vector<Decision> out;
    {
        EngineLayers layers;
        layers.dns = dns.Fn();
        Engine engine(std::move(layers));
        Engine::Ticket ticket = engine.Submit({{"a", ".com"}, {"b", ".com"}, {"c", ".com"}});
        ASSERT_TRUE(dns.WaitForInFlight(3));
        ticket.Stop();
        out = ticket.Wait();
    }
    ASSERT_EQ(out.size(), 3u);
    for (const Decision& d : out) {
        EXPECT_EQ(d.evidence.reason, Reason::NotChecked) << d.domain;
    }
}

// An open batch takes domains one at a time; each result arrives once, with
// the index of its Add, from the sample registry as from any layer.
TEST(EngineStream, DomainsAddedOneAtATimeAreEachDecidedOnceByIndex) {
    EngineLayers layers;
    layers.offline =
        std::shared_ptr<OfflineRegistry>(OfflineRegistry::FromText("n3.com\nn7.com\n"));
    EngineSettings settings;
    settings.workers = 3;
    settings.queueLimit = 2;
    Engine engine(std::move(layers), settings);
    std::mutex mutex;
    std::map<std::size_t, Decision> seen;
    int repeated = 0;
    Engine::BatchOptions options;
    options.onDecided = [&](const Decision& d) {
        std::lock_guard lock(mutex);
        repeated += seen.emplace(d.index, d).second ? 0 : 1;
    };
    Engine::Stream stream = engine.Open(4, options);
    for (const DomainQuery& q : Names(50)) {
        stream.Add(q);
        EXPECT_LE(stream.Undecided(), 4u);
    }
    stream.Close();
    stream.Wait();
    EXPECT_EQ(stream.Undecided(), 0u);
    std::lock_guard lock(mutex);
    ASSERT_EQ(seen.size(), 50u);
    EXPECT_EQ(repeated, 0);
    for (const auto& [index, d] : seen) {
        EXPECT_EQ(d.domain, "n" + std::to_string(index) + ".com");
        bool registered = index == 3 || index == 7;
        EXPECT_EQ(d.evidence.verdict, registered ? Verdict::Taken : Verdict::Free) << d.domain;
    }
}

// Back-pressure: while a slow layer holds every domain, Add returns only as
// long as fewer than the limit are undecided; the rest of the list waits.
TEST(EngineStream, AddWaitsWhileTheLimitOfUndecidedDomainsIsReached) {
    HoldingLayer dns;
    EngineLayers layers;
    layers.dns = WaitingStart(dns.Fn());
    EngineSettings settings;
    settings.workers = 2;
    Engine engine(std::move(layers), settings);
    Engine::Stream stream = engine.Open(3);
    std::atomic<int> added{0};
    std::atomic<std::size_t> mostUndecided{0};
    std::jthread adder([&] {
        for (const DomainQuery& q : Names(12)) {
            stream.Add(q);
            mostUndecided = std::max(mostUndecided.load(), stream.Undecided());
            ++added;
        }
        stream.Close();
    });
    ASSERT_TRUE(dns.WaitForEntered(2));
    EXPECT_LE(added.load(), 3);
    dns.Release();
    stream.Wait();
    adder.join();
    EXPECT_EQ(added.load(), 12);
    EXPECT_LE(mostUndecided.load(), 3u);
    EXPECT_EQ(dns.Entered(), 12);
}

// What needs no server is decided as it is added: a cached answer and a bad
// name come out at once even while every worker waits on a slow DNS server,
// and the answer in the cache is not asked again.
TEST(EngineStream, CachedAnswersAndBadNamesDoNotWaitBehindBusyWorkers) {
    HoldingLayer dns;
    auto cache = std::make_shared<AnswerCache>();
    cache->Put("cached.com", Verdict::Free);
    EngineLayers layers;
    layers.dns = WaitingStart(dns.Fn());
    layers.cache = cache;
    EngineSettings settings;
    settings.workers = 2;
    settings.domainTimeout = 3600s;
    Engine engine(std::move(layers), settings);
    std::mutex mutex;
    std::map<std::string, Decision> out;
    Engine::BatchOptions options;
    options.onDecided = [&](const Decision& d) {
        std::lock_guard lock(mutex);
        out.emplace(d.domain, d);
    };
    Engine::Stream stream = engine.Open(10, options);
    stream.Add({"a", ".com"});
    stream.Add({"b", ".com"});
    ASSERT_TRUE(dns.WaitForEntered(2));  // both workers held
    stream.Add({"cached", ".com"});
    stream.Add({"-bad", ".com"});
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(out.count("cached.com"), 1u);
        EXPECT_EQ(out.at("cached.com").evidence.verdict, Verdict::Free);
        EXPECT_EQ(out.at("cached.com").evidence.layer, Layer::Cache);
        ASSERT_EQ(out.count("-bad.com"), 1u);
        EXPECT_EQ(out.at("-bad.com").evidence.reason, Reason::InvalidName);
        EXPECT_EQ(out.size(), 2u);
    }
    dns.Release();
    stream.Close();
    stream.Wait();
    EXPECT_EQ(dns.Entered(), 2);
    std::lock_guard lock(mutex);
    EXPECT_EQ(out.size(), 4u);
}

// A stop answers the undecided domains "not checked" at once, and every
// domain added afterwards too, without a query and without waiting for room.
TEST(EngineStream, StopAnswersTheUndecidedAndEveryLaterDomainNotChecked) {
    HoldingLayer dns;
    EngineLayers layers;
    layers.dns = WaitingStart(dns.Fn());
    EngineSettings settings;
    settings.workers = 2;
    settings.domainTimeout = 3600s;
    Engine engine(std::move(layers), settings);
    std::mutex mutex;
    std::vector<Decision> out;
    std::stop_source caller;
    Engine::BatchOptions options;
    options.stop = caller.get_token();
    options.onDecided = [&](const Decision& d) {
        std::lock_guard lock(mutex);
        out.push_back(d);
    };
    Engine::Stream stream = engine.Open(2, options);
    stream.Add({"a", ".com"});
    stream.Add({"b", ".com"});
    ASSERT_TRUE(dns.WaitForEntered(2));
    caller.request_stop();
    EXPECT_TRUE(stream.Stopped());
    EXPECT_EQ(stream.Add({"c", ".com"}), 2u);  // would wait for room were it not stopped
    stream.Close();
    stream.Wait();
    std::lock_guard lock(mutex);
    ASSERT_EQ(out.size(), 3u);
    for (const Decision& d : out) {
        EXPECT_EQ(d.evidence.reason, Reason::NotChecked) << d.domain;
    }
    EXPECT_EQ(out.back().domain, "c.com");
    EXPECT_EQ(dns.Entered(), 2);
}

}  // namespace
}  // namespace vorquel::availability
