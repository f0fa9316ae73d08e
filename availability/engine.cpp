#include "availability/engine.h"

#include <algorithm>
#include <unordered_map>

#include "availability/answer_cache.h"
#include "availability/engine_batches.h"
#include "availability/offline_registry.h"
#include "availability/pacing/pacing_board.h"
#include "availability/query_name.h"
#include "availability/registry_suffix.h"
#include "availability/whois_layer.h"

namespace vorquel::availability {

LayerStart WaitingStart(LayerCheck check) {
    return [check = std::move(check)](std::string_view asciiDomain, std::string_view suffix,
                                      Clock::time_point deadline, std::stop_token stop,
                                      std::function<void(Evidence)> done) {
        done(check(asciiDomain, suffix, deadline, std::move(stop)));
    };
}

std::size_t Engine::Stream::Add(DomainQuery query) {
    std::size_t index = batch_->Add(std::move(query));
    if (!batch_->IsDecided(index)) {
        engine_->Admit(batch_, index);
    }
    return index;
}

void Engine::Stream::Close() {
    batch_->Close();
}

void Engine::Stream::Wait() {
    batch_->Wait();
}

void Engine::Stream::Stop() {
    batch_->RequestStop();
}

bool Engine::Stream::Stopped() const {
    return batch_->StopToken().stop_requested();
}

std::size_t Engine::Stream::Undecided() const {
    return batch_->Undecided();
}

std::vector<Decision> Engine::Ticket::Wait() {
    return batch_ ? batch_->Wait() : std::vector<Decision>{};
}

void Engine::Ticket::Stop() {
    if (batch_) {
        batch_->RequestStop();
    }
}

// A domain past its first step, on its way through the registry layers.
struct Engine::Pending {
    std::string ascii;    // lower case A-label form, with the suffix
    std::string unicode;  // its UTF-8 form, or empty when the same
    std::string suffix;
    bool delegationAsked = false;        // its DNS step is done
    std::optional<Evidence> delegation;  // what DNS said, when it was handed over
    bool rdapAsked = false;              // its RDAP server was unreachable: WHOIS next
    Evidence rdapEvidence;
    int refusals = 0;    // times a server refused it for the pace
    int whoisTries = 0;  // WHOIS tries made so far
};

Engine::Engine(EngineLayers layers, EngineSettings settings)
    : layers_(std::move(layers)),
      settings_(settings),
      pacing_(layers_.pacing  ? layers_.pacing
              : layers_.whois ? layers_.whois->Pacing()
                              : nullptr) {
    if (pacing_) {
        // A finished query may let a waiting domain start.
        pacingListener_ = pacing_->Subscribe([this] {
            {
                std::lock_guard lock(queueMutex_);
                ++changes_;
            }
            queueChanged_.notify_one();
        });
    }
    std::size_t workers = std::max<std::size_t>(settings_.workers, 1);
    workers_.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) {
        workers_.emplace_back([this](std::stop_token stop) { Work(stop); });
    }
}

Engine::~Engine() {
    Stop();
    for (std::jthread& worker : workers_) {
        worker.request_stop();
    }
    queueChanged_.notify_all();
    {
        // Look-ups under way call back into the engine: all have ended (the
        // stop above ends them) before it goes.
        std::unique_lock lock(queueMutex_);
        dnsIdle_.wait(lock, [&] { return dnsInFlight_ == 0; });
    }
    workers_.clear();  // joins
    if (pacing_) {
        pacing_->Unsubscribe(pacingListener_);
    }
}

void Engine::Stop() {
    stopAll_.request_stop();
    {
        std::lock_guard lock(queueMutex_);
        queue_.clear();  // every batch in it has just been answered
        dnsDone_.clear();
        serverQueues_.clear();
        retries_.clear();
        ++changes_;
    }
    queueChanged_.notify_all();
    roomChanged_.notify_all();
}

std::shared_ptr<Engine::Batch> Engine::NewBatch(std::vector<DomainQuery> queries,
                                                BatchOptions options) {
    return std::make_shared<Batch>(std::move(queries), std::move(options), stopAll_.get_token());
}

Engine::Ticket Engine::TrySubmit(std::vector<DomainQuery> queries, BatchOptions options) {
    std::size_t count = queries.size();
    auto fits = [&] {
        // An idle engine takes a batch of any size; a busy one only what fits.
        return queue_.empty() || queue_.size() + count <= settings_.queueLimit;
    };
    {
        std::lock_guard lock(queueMutex_);
        if (!fits()) {
            return Ticket();
        }
    }
    // Made outside the lock: a stopped engine or caller answers it at once.
    auto batch = NewBatch(std::move(queries), std::move(options));
    {
        std::lock_guard lock(queueMutex_);
        if (!fits()) {
            return Ticket();  // filled meanwhile; the batch is dropped unseen
        }
        if (!stopAll_.stop_requested()) {
            for (std::size_t i = 0; i < count; ++i) {
                queue_.push_back({batch, i, nullptr, ++arrivals_});
            }
            ++changes_;
        }
    }
    queueChanged_.notify_one();
    return Ticket(batch);
}

Engine::Ticket Engine::Submit(std::vector<DomainQuery> queries, BatchOptions options) {
    auto batch = NewBatch(std::move(queries), std::move(options));
    for (std::size_t i = 0; i < batch->Size(); ++i) {
        if (!Enqueue({batch, i, nullptr, 0}, batch->StopToken())) {
            break;  // the batch has been answered "not checked"
        }
    }
    return Ticket(batch);
}

bool Engine::Enqueue(Task task, std::stop_token stop) {
    {
        std::unique_lock lock(queueMutex_);
        roomChanged_.wait(lock, stop, [&] {
            return queue_.size() < std::max<std::size_t>(settings_.queueLimit, 1);
        });
        if (stop.stop_requested()) {
            return false;
        }
        task.arrival = ++arrivals_;
        queue_.push_back(std::move(task));
        ++changes_;
    }
    queueChanged_.notify_one();
    return true;
}

Engine::Stream Engine::Open(std::size_t maxUndecided, BatchOptions options) {
    return Stream(
        this, std::make_shared<OpenBatch>(maxUndecided, std::move(options), stopAll_.get_token()));
}

std::vector<Decision> Engine::Decide(std::vector<DomainQuery> queries, BatchOptions options) {
    return Submit(std::move(queries), std::move(options)).Wait();
}

void Engine::Park(Task task, const std::string& key, std::optional<Clock::time_point> notBefore) {
    const Layer layer =
        task.pending->rdapAsked || !layers_.rdapCovers || !layers_.rdapCovers(task.pending->suffix)
            ? Layer::Whois
            : Layer::Rdap;
    task.batch->MarkWaiting(task.index, layer);
    {
        std::lock_guard lock(queueMutex_);
        if (stopAll_.stop_requested()) {
            return;
        }
        if (notBefore && *notBefore > Clock::now()) {
            retries_.emplace(*notBefore, std::make_pair(std::move(task), key));
            ++changes_;
        } else {
            QueueForServer(std::move(task), key);
            ++changes_;
        }
    }
    // A waiting worker takes its wake-up time afresh: a retry's too.
    queueChanged_.notify_one();
}

void Engine::QueueForServer(Task task, const std::string& key) {
    // In order of submission: a domain whose first step took longer keeps its
    // place, and one refused or backing off goes back to the front.
    std::deque<Task>& waiting = serverQueues_[key];
    auto place = std::find_if(waiting.rbegin(), waiting.rend(), [&](const Task& t) {
                     return t.arrival < task.arrival;
                 }).base();
    waiting.insert(place, std::move(task));
}

void Engine::ReleaseRetries(Clock::time_point now, std::optional<Clock::time_point>* wake) {
    while (!retries_.empty() && retries_.begin()->first <= now) {
        auto [task, key] = std::move(retries_.begin()->second);
        retries_.erase(retries_.begin());
        QueueForServer(std::move(task), key);
    }
    if (!retries_.empty()) {
        const Clock::time_point next = retries_.begin()->first;
        *wake = *wake ? std::min(**wake, next) : next;
    }
}

bool Engine::TakeStartable(Clock::time_point now, Task* task, std::string* key,
                           std::optional<Clock::time_point>* wake) {
    // The servers with someone waiting, the longest waiting first.
    std::vector<std::pair<std::uint64_t, std::map<std::string, std::deque<Task>>::iterator>> heads;
    for (auto it = serverQueues_.begin(); it != serverQueues_.end();) {
        std::deque<Task>& waiting = it->second;
        // Domains answered meanwhile (their batch stopped or out of time) leave the queue.
        while (!waiting.empty() && (waiting.front().batch->StopToken().stop_requested() ||
                                    waiting.front().batch->IsDecided(waiting.front().index))) {
            waiting.pop_front();
        }
        if (waiting.empty()) {
            it = serverQueues_.erase(it);
            continue;
        }
        heads.emplace_back(waiting.front().arrival, it);
        ++it;
    }
    std::sort(heads.begin(), heads.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [arrival, it] : heads) {
        if (pacing_->TryStart(it->first, now)) {
            *task = std::move(it->second.front());
            it->second.pop_front();
            *key = it->first;
            return true;
        }
        if (std::optional<Clock::time_point> next = pacing_->NextStart(it->first)) {
            *wake = *wake ? std::min(**wake, *next) : *next;
        }
    }
    return false;
}

Clock::time_point Engine::StepDeadline(Job& batch) const {
    auto deadline = Clock::now() + settings_.domainTimeout;
    if (batch.Deadline()) {
        deadline = std::min(deadline, *batch.Deadline());
    }
    return deadline;
}

void Engine::Work(std::stop_token stop) {
    for (;;) {
        Task task;
        std::string admittedKey;  // the server whose start this worker took
        bool dnsSlot = false;     // a DNS slot taken with a new domain
        bool tookNew = false;
        bool passOn = false;
        {
            std::unique_lock lock(queueMutex_);
            for (;;) {
                if (stop.stop_requested()) {
                    return;  // the engine is going away
                }
                std::optional<Clock::time_point> wake;
                const Clock::time_point now = Clock::now();
                ReleaseRetries(now, &wake);
                // Registry work first: it is what the run waits on, and new
                // domains only add to the queues.
                if (pacing_ && TakeStartable(now, &task, &admittedKey, &wake)) {
                    break;
                }
                if (!dnsDone_.empty()) {
                    task = std::move(dnsDone_.front());
                    dnsDone_.pop_front();
                    break;
                }
                // A new domain may need a DNS look-up: only with a slot for it.
                const bool slotFree =
                    !layers_.dns || dnsInFlight_ < std::max<std::size_t>(settings_.dnsInFlight, 1);
                if (!queue_.empty() && slotFree) {
                    task = std::move(queue_.front());
                    queue_.pop_front();
                    tookNew = true;
                    if (layers_.dns) {
                        ++dnsInFlight_;
                        dnsSlot = true;
                    }
                    break;
                }
                const std::uint64_t seen = changes_;
                auto changed = [&] { return changes_ != seen; };
                // One waiting worker keeps the earliest time something may
                // start; the others sleep until a change wakes one of them,
                // so a busy run does not wake every idle worker for each
                // start and each answer.
                if (wake && (!keptWake_ || *wake < *keptWake_)) {
                    keptWake_ = *wake;
                    queueChanged_.wait_until(lock, stop, *wake, changed);
                    if (keptWake_ == *wake) {
                        keptWake_.reset();
                    }
                } else {
                    queueChanged_.wait(lock, stop, changed);
                }
            }
            // Going to work: another waiting worker looks at what is left,
            // and keeps its time if this one kept it.
            passOn =
                !queue_.empty() || !dnsDone_.empty() || !serverQueues_.empty() || !retries_.empty();
            if (passOn) {
                ++changes_;  // what the woken worker waits to see
            }
        }
        if (passOn) {
            queueChanged_.notify_one();
        }
        if (tookNew) {
            roomChanged_.notify_all();  // room for a waiting Submit
        }
        Job& batch = *task.batch;
        std::optional<PacingBoard::Admitted> admitted;
        if (!admittedKey.empty()) {
            // Finished unused if the domain goes no further: the slot is free again.
            admitted.emplace(*pacing_, admittedKey, Clock::now());
            batch.MarkWaiting(task.index, Layer::None);
        }
        if (batch.StopToken().stop_requested() || batch.IsDecided(task.index)) {
            if (dnsSlot) {
                ReleaseDnsSlot();
            }
            continue;  // answered by its stop (or about to be), or already decided
        }
        const auto deadline = StepDeadline(batch);
        bool handOver = false;  // to the DNS look-up, which brings it back
        std::string ascii;
        std::optional<Evidence> evidence;
        std::string waitFor;
        std::optional<Clock::time_point> notBefore;
        if (Clock::now() >= deadline) {
            evidence = task.pending && task.pending->delegationAsked
                           ? engine_batches::NotReached(Layer::None)
                           : UnknownEvidence(Layer::None, Reason::TimedOut);
        } else {
            // No exception may end a worker: whatever a layer throws leaves the
            // domain unknown.
            try {
                if (!task.pending) {
                    evidence = Settle(batch.Query(task.index), &ascii, &task.pending);
                }
                if (!evidence && !task.pending->delegationAsked) {
                    ascii = task.pending->ascii;
                    if (dnsSlot && !batch.StopToken().stop_requested()) {
                        handOver = true;
                    } else {
                        task.pending->delegationAsked = true;  // no DNS to ask
                    }
                } else if (!evidence && task.pending->delegation) {
                    // Back from its look-up. Only "taken" counts: a name
                    // without delegation may still be registered.
                    Evidence said = std::move(*task.pending->delegation);
                    task.pending->delegation.reset();
                    if (said.verdict == Verdict::Taken) {
                        evidence = Remember(task.pending->ascii, std::move(said));
                    }
                }
                if (!evidence && !handOver) {
                    ascii = task.pending->ascii;
                    evidence = Continue(*task.pending, admittedKey, deadline, batch.StopToken(),
                                        &waitFor, &notBefore);
                }
            } catch (const std::exception& failure) {
                evidence = UnknownEvidence(Layer::None, Reason::InternalError, failure.what());
            }
            if (evidence && evidence->verdict == Verdict::Unknown &&
                batch.StopToken().stop_requested()) {
                // Cut short by the stop: no registry answered it, whatever
                // layer it had reached.
                evidence = UnknownEvidence(Layer::None, Reason::NotChecked);
            }
        }
        if (handOver) {
            StartDelegation(std::move(task), deadline);  // the slot goes with it
            continue;
        }
        if (dnsSlot) {
            ReleaseDnsSlot();
        }
        if (evidence && !admittedKey.empty() && evidence->verdict == Verdict::Unknown &&
            evidence->reason == Reason::RateLimited && !batch.Deadline() &&
            !batch.StopToken().stop_requested() &&
            task.pending->refusals < settings_.paceRefusalsRetried) {
            // The server refused for the pace, which has just been cut: with
            // time to wait (no deadline: the command line), the domain waits
            // its turn again rather than going unchecked. A page answers now.
            ++task.pending->refusals;
            evidence.reset();
            waitFor = admittedKey;
        }
        if (!evidence) {
            admitted.reset();
            Park(std::move(task), waitFor, notBefore);
            continue;
        }
        admitted.reset();
        batch.Decide(task.index, std::move(ascii), std::move(*evidence));
    }
}

std::vector<ServerPace> Engine::PaceReport() const {
    if (!layers_.pacing) {
        return {};
    }
    std::vector<ServerPace> report = layers_.pacing->Report();
    {
        std::lock_guard lock(queueMutex_);
        auto paceOf = [&](const std::string& key) -> ServerPace& {
            auto known = std::find_if(report.begin(), report.end(),
                                      [&](const ServerPace& p) { return p.key == key; });
            if (known == report.end()) {
                ServerPace pace;
                pace.key = key;
                pace.rate = layers_.pacing->RateOf(key);
                known = report.insert(report.end(), std::move(pace));
            }
            return *known;
        };
        for (const auto& [key, waiting] : serverQueues_) {
            paceOf(key).waiting += waiting.size();
        }
        for (const auto& [due, retry] : retries_) {
            ++paceOf(retry.second).waiting;
        }
    }
    std::stable_sort(report.begin(), report.end(), [](const ServerPace& a, const ServerPace& b) {
        if (a.waiting != b.waiting) {
            return a.waiting > b.waiting;
        }
        return a.answered + a.refused + a.timedOut > b.answered + b.refused + b.timedOut;
    });
    return report;
}

std::vector<std::string> Engine::CoveredSuffixes() const {
    std::vector<std::string> named;
    if (layers_.rdap && layers_.rdapSuffixes) {
        named = layers_.rdapSuffixes();
    }
    if (layers_.whois) {
        std::vector<std::string> whois = layers_.whois->Suffixes();
        named.insert(named.end(), whois.begin(), whois.end());
    }
    std::vector<std::string> covered;
    for (const std::string& suffix : named) {
        if (std::optional<RegistrySuffix> registry = ToRegistrySuffix(suffix)) {
            covered.push_back(registry->ascii);
        }
    }
    std::sort(covered.begin(), covered.end());
    covered.erase(std::unique(covered.begin(), covered.end()), covered.end());
    return covered;
}

Evidence Engine::Remember(const std::string& ascii, Evidence e) const {
    if (layers_.cache && e.verdict != Verdict::Unknown) {
        layers_.cache->Put(ascii, e.verdict);
    }
    return e;
}

std::optional<Evidence> Engine::Settle(const DomainQuery& query, std::string* asciiDomain,
                                       std::shared_ptr<Pending>* pending) const {
    std::string why;
    std::optional<QueryLabel> label = ToQueryLabelUtf8(query.name, &why);
    if (!label) {
        return UnknownEvidence(Layer::None, Reason::InvalidName, why);
    }
    // The second guard after the programs' own: a name under a private suffix
    // (NAME.us.com) or an unknown one is asked nowhere, since the registry
    // above it would answer for a domain it does not hold.
    std::optional<RegistrySuffix> registrySuffix = ToRegistrySuffix(query.suffix, &why);
    if (!registrySuffix) {
        Evidence e = UnknownEvidence(Layer::None, Reason::NotRegistrySuffix, why);
        std::string_view bare = query.suffix;
        e.subject = bare.starts_with('.') ? bare.substr(1) : bare;
        return e;
    }
    const std::string& suffix = registrySuffix->ascii;
    if (layers_.offline) {
        *asciiDomain = label->ascii + suffix;
        return layers_.offline->Check(*label, suffix);
    }
    std::string ascii = label->ascii + suffix;
    std::string unicode;
    if (!label->unicode.empty() || registrySuffix->unicode != suffix) {
        unicode =
            (label->unicode.empty() ? label->ascii : label->unicode) + registrySuffix->unicode;
    }
    *asciiDomain = ascii;

    if (layers_.cache) {
        if (std::optional<Verdict> known = layers_.cache->Get(ascii)) {
            Evidence e;
            e.verdict = *known;
            e.layer = Layer::Cache;
            e.reason = *known == Verdict::Free ? Reason::NotFoundCached : Reason::RegisteredCached;
            return e;
        }
    }
    *pending = std::make_shared<Pending>();
    (*pending)->ascii = std::move(ascii);
    (*pending)->unicode = std::move(unicode);
    (*pending)->suffix = suffix;
    return std::nullopt;
}

void Engine::StartDelegation(Task task, Clock::time_point deadline) {
    std::shared_ptr<Job> batch = task.batch;
    const std::size_t index = task.index;
    std::shared_ptr<Pending> pending = task.pending;
    std::stop_token stop = batch->StopToken();
    auto done = [this, task = std::move(task)](Evidence said) mutable {
        task.pending->delegation = std::move(said);
        task.pending->delegationAsked = true;
        {
            std::lock_guard lock(queueMutex_);
            --dnsInFlight_;
            if (!stopAll_.stop_requested()) {
                dnsDone_.push_back(std::move(task));
            }
            ++changes_;
            if (dnsInFlight_ == 0) {
                dnsIdle_.notify_all();
            }
        }
        queueChanged_.notify_one();
    };
    try {
        layers_.dns(pending->ascii, pending->suffix, deadline, std::move(stop), std::move(done));
    } catch (const std::exception& failure) {
        // Thrown before the look-up was handed over (done never runs).
        ReleaseDnsSlot();
        batch->Decide(index, pending->ascii,
                      UnknownEvidence(Layer::None, Reason::InternalError, failure.what()));
    }
}

void Engine::ReleaseDnsSlot() {
    {
        std::lock_guard lock(queueMutex_);
        --dnsInFlight_;
        ++changes_;
        if (dnsInFlight_ == 0) {
            dnsIdle_.notify_all();
        }
    }
    queueChanged_.notify_one();
}

void Engine::Admit(const std::shared_ptr<Job>& batch, std::size_t index) {
    std::string ascii;
    std::shared_ptr<Pending> pending;
    std::optional<Evidence> evidence;
    try {
        evidence = Settle(batch->Query(index), &ascii, &pending);
    } catch (const std::exception& failure) {
        evidence = UnknownEvidence(Layer::None, Reason::InternalError, failure.what());
    }
    if (evidence) {
        batch->Decide(index, std::move(ascii), std::move(*evidence));
        return;
    }
    Enqueue({batch, index, std::move(pending), 0}, batch->StopToken());
}

std::optional<Evidence> Engine::Continue(Pending& p, const std::string& admittedKey,
                                         Clock::time_point deadline, const std::stop_token& stop,
                                         std::string* key,
                                         std::optional<Clock::time_point>* notBefore) {
    // A step whose server has a queue runs only with the start the scheduler
    // took for it; any other waits in that queue.
    auto mustWait = [&](const std::optional<std::string>& server) {
        if (!pacing_ || !server || *server == admittedKey) {
            return false;
        }
        *key = *server;
        return true;
    };
    const bool rdapCovers = layers_.rdap && layers_.rdapCovers && layers_.rdapCovers(p.suffix);
    if (rdapCovers && !p.rdapAsked && !stop.stop_requested()) {
        if (layers_.rdapPacingKey && mustWait(layers_.rdapPacingKey(p.suffix))) {
            return std::nullopt;
        }
        Evidence e = layers_.rdap(p.ascii, p.suffix, deadline, stop);
        if (e.verdict != Verdict::Unknown || !e.serverUnreachable || !settings_.whoisFallback) {
            return Remember(p.ascii, std::move(e));
        }
        p.rdapAsked = true;
        p.rdapEvidence = std::move(e);
    }
    if (layers_.whois && layers_.whois->Covers(p.suffix) && !stop.stop_requested()) {
        const std::optional<std::string> server = layers_.whois->PacingKeyFor(p.suffix);
        if (mustWait(server)) {
            return std::nullopt;
        }
        if (!pacing_ || !server) {
            // No queue to come back to: the layer waits out its own back-offs.
            return Remember(p.ascii,
                            layers_.whois->Check(p.ascii, p.unicode, p.suffix, deadline, stop));
        }
        Evidence e = layers_.whois->Try(p.ascii, p.unicode, p.suffix, deadline, stop, p.whoisTries);
        if (e.askAgainIn && !stop.stop_requested()) {
            // The back-off is spent in the retries' list, not in a worker.
            ++p.whoisTries;
            *key = *server;
            *notBefore = Clock::now() + *e.askAgainIn;
            return std::nullopt;
        }
        return Remember(p.ascii, std::move(e));
    }
    if (rdapCovers) {
        return p.rdapEvidence;
    }
    return UnknownEvidence(Layer::None,
                           stop.stop_requested() ? Reason::NotChecked : Reason::NoSource);
}

}  // namespace vorquel::availability
