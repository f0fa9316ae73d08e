#include "availability/engine.h"

#include <algorithm>

#include "availability/answer_cache.h"
#include "availability/domain_text.h"
#include "availability/offline_registry.h"
#include "availability/query_name.h"
#include "availability/whois_layer.h"

namespace vorquel::availability {

// One submitted batch: its queries, the decisions so far, and its stop.
class Engine::Batch {
  public:
    Batch(std::vector<DomainQuery> queries, BatchOptions options, std::stop_token engineStop)
        : queries_(std::move(queries)),
          decisions_(queries_.size()),
          decided_(queries_.size(), false),
          onDecided_(std::move(options.onDecided)),
          deadline_(options.deadline) {
        for (std::size_t i = 0; i < queries_.size(); ++i) {
            decisions_[i].index = i;
            decisions_[i].domain = queries_[i].name + queries_[i].suffix;
        }
        // Registered last: a stop may run the callbacks at once, on this thread.
        onOwnStop_.emplace(stop_.get_token(), [this] { AnswerRest(kReasonNotChecked); });
        onCallerStop_.emplace(options.stop, [this] { stop_.request_stop(); });
        onEngineStop_.emplace(engineStop, [this] { stop_.request_stop(); });
    }
    ~Batch() {
        // The callbacks refer to this batch: gone before its members.
        onEngineStop_.reset();
        onCallerStop_.reset();
        onOwnStop_.reset();
    }

    const DomainQuery& Query(std::size_t i) const { return queries_[i]; }
    std::size_t Size() const { return queries_.size(); }
    std::stop_token StopToken() const { return stop_.get_token(); }
    std::optional<Clock::time_point> Deadline() const { return deadline_; }
    void RequestStop() { stop_.request_stop(); }

    bool IsDecided(std::size_t i) {
        std::lock_guard lock(mutex_);
        return decided_[i];
    }

    // The first decision for a domain counts; later ones are dropped.
    void Decide(std::size_t i, std::string asciiDomain, Evidence evidence) {
        std::lock_guard callbackLock(callbackMutex_);
        Decision copy;
        {
            std::lock_guard lock(mutex_);
            if (decided_[i]) {
                return;
            }
            decided_[i] = true;
            decisions_[i].asciiDomain = std::move(asciiDomain);
            decisions_[i].evidence = std::move(evidence);
            copy = decisions_[i];
        }
        if (onDecided_) {
            onDecided_(copy);
        }
        std::lock_guard lock(mutex_);
        callbacksDone_ += 1;
        changed_.notify_all();
    }

    void AnswerRest(std::string_view reason) {
        for (std::size_t i = 0; i < queries_.size(); ++i) {
            Decide(i, {}, UnknownEvidence(Layer::None, reason));
        }
    }

    std::vector<Decision> Wait() {
        {
            std::unique_lock lock(mutex_);
            auto allDone = [&] { return callbacksDone_ == queries_.size(); };
            if (deadline_) {
                changed_.wait_until(lock, *deadline_, allDone);
            } else {
                changed_.wait(lock, allDone);
            }
        }
        AnswerRest(kReasonTimedOut);
        std::lock_guard lock(mutex_);
        return decisions_;
    }

  private:
    const std::vector<DomainQuery> queries_;
    // One callback at a time, each after its decision. Recursive: a callback
    // may stop its own batch, which answers the rest from the same thread.
    std::recursive_mutex callbackMutex_;
    std::mutex mutex_;  // guards what follows
    std::condition_variable changed_;
    std::vector<Decision> decisions_;
    std::vector<bool> decided_;
    std::size_t callbacksDone_ = 0;
    const OnDecided onDecided_;
    const std::optional<Clock::time_point> deadline_;
    std::stop_source stop_;
    std::optional<std::stop_callback<std::function<void()>>> onOwnStop_;
    std::optional<std::stop_callback<std::function<void()>>> onCallerStop_;
    std::optional<std::stop_callback<std::function<void()>>> onEngineStop_;
};

std::vector<Decision> Engine::Ticket::Wait() {
    return batch_ ? batch_->Wait() : std::vector<Decision>{};
}

void Engine::Ticket::Stop() {
    if (batch_) {
        batch_->RequestStop();
    }
}

Engine::Engine(EngineLayers layers, EngineSettings settings)
    : layers_(std::move(layers)), settings_(settings) {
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
    workers_.clear();  // joins
}

void Engine::Stop() {
    stopAll_.request_stop();
    {
        std::lock_guard lock(queueMutex_);
        queue_.clear();  // every batch in it has just been answered
    }
    queueChanged_.notify_all();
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
                queue_.push_back({batch, i});
            }
        }
    }
    queueChanged_.notify_all();
    return Ticket(batch);
}

Engine::Ticket Engine::Submit(std::vector<DomainQuery> queries, BatchOptions options) {
    auto batch = NewBatch(std::move(queries), std::move(options));
    std::stop_token batchStop = batch->StopToken();
    for (std::size_t i = 0; i < batch->Size(); ++i) {
        std::unique_lock lock(queueMutex_);
        queueChanged_.wait(lock, batchStop, [&] {
            return queue_.size() < std::max<std::size_t>(settings_.queueLimit, 1);
        });
        if (batchStop.stop_requested()) {
            break;  // the batch has been answered "not checked"
        }
        queue_.push_back({batch, i});
        lock.unlock();
        queueChanged_.notify_all();
    }
    return Ticket(batch);
}

std::vector<Decision> Engine::Decide(std::vector<DomainQuery> queries, BatchOptions options) {
    return Submit(std::move(queries), std::move(options)).Wait();
}

void Engine::Work(std::stop_token stop) {
    for (;;) {
        Task task;
        {
            std::unique_lock lock(queueMutex_);
            if (!queueChanged_.wait(lock, stop, [&] { return !queue_.empty(); })) {
                return;  // the engine is going away
            }
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        queueChanged_.notify_all();  // room for a waiting Submit
        Batch& batch = *task.batch;
        if (batch.StopToken().stop_requested() || batch.IsDecided(task.index)) {
            continue;  // answered by its stop (or about to be), or already decided
        }
        auto deadline = Clock::now() + settings_.domainTimeout;
        if (batch.Deadline()) {
            deadline = std::min(deadline, *batch.Deadline());
        }
        std::string ascii;
        Evidence evidence;
        if (Clock::now() >= deadline) {
            evidence = UnknownEvidence(Layer::None, kReasonTimedOut);
        } else {
            // No exception may end a worker: whatever a layer throws leaves the
            // domain unknown.
            try {
                evidence = DecideOne(batch.Query(task.index), &ascii, deadline, batch.StopToken());
            } catch (const std::exception& failure) {
                evidence = UnknownEvidence(Layer::None, "internal error", failure.what());
            }
            if (evidence.verdict == Verdict::Unknown && batch.StopToken().stop_requested()) {
                evidence.reason = std::string(kReasonNotChecked);  // cut short, not timed out
            }
        }
        batch.Decide(task.index, std::move(ascii), std::move(evidence));
    }
}

Evidence Engine::DecideOne(const DomainQuery& query, std::string* asciiDomain,
                           Clock::time_point deadline, std::stop_token stop) {
    std::string why;
    std::optional<QueryLabel> label = ToQueryLabelUtf8(query.name, &why);
    if (!label) {
        return UnknownEvidence(Layer::None, kReasonInvalidName, why);
    }
    std::string suffix = LowerAscii(query.suffix);
    if (layers_.offline) {
        *asciiDomain = label->ascii + suffix;
        return layers_.offline->Check(*label, suffix);
    }
    std::string ascii = label->ascii + suffix;
    std::string unicode = label->unicode.empty() ? std::string() : label->unicode + suffix;
    *asciiDomain = ascii;

    if (layers_.cache) {
        if (std::optional<Verdict> known = layers_.cache->Get(ascii)) {
            Evidence e;
            e.verdict = *known;
            e.layer = Layer::Cache;
            e.reason = *known == Verdict::Free ? "not found (cached)" : "registered (cached)";
            return e;
        }
    }
    auto remember = [&](Evidence e) {
        if (layers_.cache && e.verdict != Verdict::Unknown) {
            layers_.cache->Put(ascii, e.verdict);
        }
        return e;
    };

    if (layers_.dns && !stop.stop_requested()) {
        Evidence e = layers_.dns(ascii, suffix, deadline, stop);
        // Only "taken" counts: a name without delegation may still be registered.
        if (e.verdict == Verdict::Taken) {
            return remember(std::move(e));
        }
    }

    bool rdapCovers = layers_.rdap && layers_.rdapCovers && layers_.rdapCovers(suffix);
    Evidence rdapEvidence;
    if (rdapCovers && !stop.stop_requested()) {
        rdapEvidence = layers_.rdap(ascii, suffix, deadline, stop);
        if (rdapEvidence.verdict != Verdict::Unknown || !rdapEvidence.serverUnreachable ||
            !settings_.whoisFallback) {
            return remember(std::move(rdapEvidence));
        }
    }

    if (layers_.whois && layers_.whois->Covers(suffix) && !stop.stop_requested()) {
        return remember(layers_.whois->Check(ascii, unicode, suffix, deadline, stop));
    }
    if (rdapCovers) {
        return rdapEvidence;
    }
    return UnknownEvidence(Layer::None,
                           stop.stop_requested() ? kReasonNotChecked : kReasonNoSource);
}

}  // namespace vorquel::availability
