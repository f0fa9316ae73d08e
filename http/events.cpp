#include "http/events.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace vorquel {
namespace {

// A wake-up that outlives the wait it was meant for: a wake given before the
// waiter starts sleeping ends its next wait at once instead of being lost.
std::mutex g_wakeMutex;
std::condition_variable g_wakeCondition;
bool g_wakePending = false;

thread_local bool t_withoutEvents = false;

bool OnEventLoopThread() {
    if (t_withoutEvents) {
        return false;
    }
    QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

bool TakePendingWake() {
    std::lock_guard lock(g_wakeMutex);
    bool pending = g_wakePending;
    g_wakePending = false;
    return pending;
}

}  // namespace

void ProcessEvents() {
    if (OnEventLoopThread()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

void WaitForEvents(std::chrono::steady_clock::time_point deadline) {
    using namespace std::chrono;
    if (!OnEventLoopThread()) {
        std::unique_lock lock(g_wakeMutex);
        g_wakeCondition.wait_until(lock, deadline, [] { return g_wakePending; });
        g_wakePending = false;
        return;
    }
    if (TakePendingWake()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return;
    }
    auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
    if (left <= milliseconds(0)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return;
    }
    // The timer's expiry is itself an event, so the wait below ends by the deadline.
    // A far deadline is waited for in steps of at most an hour (the timer's interval
    // is an int of milliseconds); the caller's loop waits again.
    QTimer deadlineTimer;
    deadlineTimer.setSingleShot(true);
    deadlineTimer.setTimerType(Qt::PreciseTimer);
    deadlineTimer.start(static_cast<int>(std::min<milliseconds>(left, hours(1)).count()) + 1);
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    TakePendingWake();
}

void WakeEventWait() {
    {
        std::lock_guard lock(g_wakeMutex);
        g_wakePending = true;
    }
    g_wakeCondition.notify_all();
    if (QCoreApplication* app = QCoreApplication::instance()) {
        if (QAbstractEventDispatcher* dispatcher =
                QAbstractEventDispatcher::instance(app->thread())) {
            dispatcher->wakeUp();
        }
    }
}

void MarkThreadWithoutEvents() {
    t_withoutEvents = true;
}

}  // namespace vorquel
