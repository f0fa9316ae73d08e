// The engine's batches: what a worker needs of one, and the two kinds, a
// closed batch (a list given whole) and an open one (domains added one at a
// time). Used by the engine only.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "availability/engine.h"

namespace vorquel::availability {

namespace engine_batches {

// What a domain still waiting for its registry server is answered when its
// batch's time is up: its registry's pace, not the registry, left it unasked.
inline Evidence NotReached(Layer layer) {
    return UnknownEvidence(layer, Reason::RateLimited,
                           "not asked: its registry server's queue did not reach it in time");
}

}  // namespace engine_batches

// What a worker needs of a batch, and what a closed and an open batch share:
// the stop, the deadline, and each decision delivered once, one at a time.
// Each kind keeps its domains in its own way.
class Engine::Job {
  public:
    virtual ~Job() = default;
    virtual DomainQuery Query(std::size_t i) = 0;
    virtual bool IsDecided(std::size_t i) = 0;
    // The domain waits in a registry server's queue (layer: whose), or no longer.
    virtual void MarkWaiting(std::size_t i, Layer layer) = 0;

    // The first decision for a domain counts; later ones are dropped.
    void Decide(std::size_t i, std::string asciiDomain, Evidence evidence) {
        std::lock_guard callbackLock(callbackMutex_);
        std::optional<Decision> decision;
        {
            std::lock_guard lock(mutex_);
            decision = TakeLocked(i, std::move(asciiDomain), std::move(evidence));
        }
        if (!decision) {
            return;
        }
        if (onDecided_) {
            onDecided_(*decision);
        }
        {
            std::lock_guard lock(mutex_);
            DeliveredLocked(i);
        }
        changed_.notify_all();
    }

    std::stop_token StopToken() const { return stop_.get_token(); }
    std::optional<Clock::time_point> Deadline() const { return deadline_; }
    void RequestStop() { stop_.request_stop(); }

  protected:
    explicit Job(BatchOptions& options)
        : onDecided_(std::move(options.onDecided)), deadline_(options.deadline) {}

    // Called last by each kind's constructor: a stop may answer its domains
    // at once, on this thread. callerStop: the caller's own.
    void Arm(std::stop_token callerStop, std::stop_token engineStop) {
        onOwnStop_.emplace(stop_.get_token(), [this] { AnswerRest(Reason::NotChecked); });
        onCallerStop_.emplace(std::move(callerStop), [this] { stop_.request_stop(); });
        onEngineStop_.emplace(std::move(engineStop), [this] { stop_.request_stop(); });
    }
    // Called first by each kind's destructor: the callbacks use its members.
    void Disarm() {
        onEngineStop_.reset();
        onCallerStop_.reset();
        onOwnStop_.reset();
    }

    // Under mutex_: marks the domain decided and gives the decision to
    // deliver; none when it was decided before.
    virtual std::optional<Decision> TakeLocked(std::size_t i, std::string asciiDomain,
                                               Evidence evidence) = 0;
    // Under mutex_: the decision's callback has run.
    virtual void DeliveredLocked(std::size_t i) = 0;
    // Under mutex_: the undecided domains by index, each with the layer whose
    // server it waits for (None when it waits for none).
    virtual std::vector<std::pair<std::size_t, Layer>> UndecidedLocked() const = 0;

    // Waits until done() holds (checked under mutex_) or the deadline
    // passes; what is undecided then is answered "timed out".
    template <typename Done>
    void WaitFor(Done done) {
        {
            std::unique_lock lock(mutex_);
            if (deadline_) {
                changed_.wait_until(lock, *deadline_, done);
            } else {
                changed_.wait(lock, done);
            }
        }
        AnswerRest(Reason::TimedOut);
    }

    mutable std::mutex mutex_;  // guards each kind's domains
    std::condition_variable_any changed_;

  private:
    void AnswerRest(Reason reason) {
        std::vector<std::pair<std::size_t, Layer>> rest;
        {
            std::lock_guard lock(mutex_);
            rest = UndecidedLocked();
        }
        std::sort(rest.begin(), rest.end());
        for (const auto& [i, waiting] : rest) {
            Decide(i, {},
                   reason == Reason::TimedOut && waiting != Layer::None
                       ? engine_batches::NotReached(waiting)
                       : UnknownEvidence(Layer::None, reason));
        }
    }

    // One callback at a time, each after its decision. Recursive: a callback
    // may stop its own batch, which answers the rest from the same thread.
    std::recursive_mutex callbackMutex_;
    const OnDecided onDecided_;
    const std::optional<Clock::time_point> deadline_;
    std::stop_source stop_;
    std::optional<std::stop_callback<std::function<void()>>> onOwnStop_;
    std::optional<std::stop_callback<std::function<void()>>> onCallerStop_;
    std::optional<std::stop_callback<std::function<void()>>> onEngineStop_;
};

// A submitted batch: its queries and the decisions so far.
class Engine::Batch : public Job {
  public:
    Batch(std::vector<DomainQuery> queries, BatchOptions options, std::stop_token engineStop)
        : Job(options),
          queries_(std::move(queries)),
          decisions_(queries_.size()),
          decided_(queries_.size(), false),
          waitingAt_(queries_.size(), Layer::None) {
        for (std::size_t i = 0; i < queries_.size(); ++i) {
            decisions_[i].index = i;
            decisions_[i].domain = queries_[i].name + queries_[i].suffix;
        }
        Arm(options.stop, std::move(engineStop));
    }
    ~Batch() override { Disarm(); }

    DomainQuery Query(std::size_t i) override { return queries_[i]; }
    std::size_t Size() const { return queries_.size(); }

    bool IsDecided(std::size_t i) override {
        std::lock_guard lock(mutex_);
        return decided_[i];
    }

    void MarkWaiting(std::size_t i, Layer layer) override {
        std::lock_guard lock(mutex_);
        waitingAt_[i] = layer;
    }

    std::vector<Decision> Wait() {
        WaitFor([&] { return callbacksDone_ == queries_.size(); });
        std::lock_guard lock(mutex_);
        return decisions_;
    }

  private:
    std::optional<Decision> TakeLocked(std::size_t i, std::string asciiDomain,
                                       Evidence evidence) override {
        if (decided_[i]) {
            return std::nullopt;
        }
        decided_[i] = true;
        decisions_[i].asciiDomain = std::move(asciiDomain);
        decisions_[i].evidence = std::move(evidence);
        return decisions_[i];
    }
    void DeliveredLocked(std::size_t) override { callbacksDone_ += 1; }
    std::vector<std::pair<std::size_t, Layer>> UndecidedLocked() const override {
        std::vector<std::pair<std::size_t, Layer>> rest;
        for (std::size_t i = 0; i < queries_.size(); ++i) {
            if (!decided_[i]) {
                rest.emplace_back(i, waitingAt_[i]);
            }
        }
        return rest;
    }

    const std::vector<DomainQuery> queries_;
    std::vector<Decision> decisions_;
    std::vector<bool> decided_;
    std::vector<Layer> waitingAt_;
    std::size_t callbacksDone_ = 0;
};

// An open batch: only its undecided domains are kept, by index.
class Engine::OpenBatch : public Job {
  public:
    OpenBatch(std::size_t maxUndecided, BatchOptions options, std::stop_token engineStop)
        : Job(options), maxUndecided_(std::max<std::size_t>(maxUndecided, 1)) {
        Arm(options.stop, std::move(engineStop));
    }
    ~OpenBatch() override { Disarm(); }

    // Waits until fewer than the limit are undecided (or the stop), then
    // keeps the domain and gives its index.
    std::size_t Add(DomainQuery query) {
        std::stop_token stop = StopToken();
        std::size_t index = 0;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, stop, [&] { return undecided_.size() < maxUndecided_; });
            index = added_++;
            undecided_.emplace(index, std::move(query));
        }
        if (stop.stop_requested()) {
            Decide(index, {}, UnknownEvidence(Layer::None, Reason::NotChecked));
        }
        return index;
    }

    void Close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }

    void Wait() {
        WaitFor([&] { return closed_ && undecided_.empty() && !deciding_; });
    }

    std::size_t Undecided() const {
        std::lock_guard lock(mutex_);
        return undecided_.size();
    }

    DomainQuery Query(std::size_t i) override {
        std::lock_guard lock(mutex_);
        auto it = undecided_.find(i);
        return it != undecided_.end() ? it->second : DomainQuery{};
    }
    bool IsDecided(std::size_t i) override {
        std::lock_guard lock(mutex_);
        return !undecided_.contains(i);
    }

    void MarkWaiting(std::size_t i, Layer layer) override {
        std::lock_guard lock(mutex_);
        if (layer == Layer::None) {
            waitingAt_.erase(i);
        } else if (undecided_.contains(i)) {
            waitingAt_[i] = layer;
        }
    }

  private:
    std::optional<Decision> TakeLocked(std::size_t i, std::string asciiDomain,
                                       Evidence evidence) override {
        auto it = undecided_.find(i);
        if (it == undecided_.end()) {
            return std::nullopt;
        }
        Decision decision;
        decision.index = i;
        decision.domain = it->second.name + it->second.suffix;
        decision.asciiDomain = std::move(asciiDomain);
        decision.evidence = std::move(evidence);
        // Still counted as undecided until its callback has run, so Wait
        // never returns before the last result is delivered.
        deciding_ = true;
        return decision;
    }
    void DeliveredLocked(std::size_t i) override {
        undecided_.erase(i);
        waitingAt_.erase(i);
        deciding_ = false;
    }
    std::vector<std::pair<std::size_t, Layer>> UndecidedLocked() const override {
        std::vector<std::pair<std::size_t, Layer>> rest;
        for (const auto& entry : undecided_) {
            auto waiting = waitingAt_.find(entry.first);
            rest.emplace_back(entry.first,
                              waiting == waitingAt_.end() ? Layer::None : waiting->second);
        }
        return rest;
    }

    const std::size_t maxUndecided_;
    std::unordered_map<std::size_t, DomainQuery> undecided_;
    std::unordered_map<std::size_t, Layer> waitingAt_;
    std::size_t added_ = 0;
    bool closed_ = false;
    bool deciding_ = false;
};

}  // namespace vorquel::availability
