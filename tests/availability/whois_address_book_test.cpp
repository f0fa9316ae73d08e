// The WHOIS client's addresses: each server name resolved once while its
// addresses are kept, callers asking meanwhile sharing one lookup, and a stop
// or a deadline ending the wait for a hung resolver at once.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "availability/whois_client.h"
#include "tests/support/scripted_whois_server.h"

namespace vorquel::availability {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedWhoisReply;
using testing::ScriptedWhoisServer;
using Clock = std::chrono::steady_clock;

// The loopback address and port are stored in network byte order and copied into the SocketAddress
// storage. length and family tell the client how to read those bytes.
SocketAddress Loopback(std::uint16_t port) {
    SocketAddress a;
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::memcpy(&a.address, &in, sizeof in);
    a.length = sizeof in;
    a.family = AF_INET;
    return a;
}

// A resolver that counts its lookups, can be held until released, and can be
// told to fail; it resolves every name to the scripted server.
struct FakeResolver {
    // lookups counts every call and inside counts the calls still running. hold keeps callers
    // waiting, fail makes them return false, and port is where each name resolves. Being shared,
    // the state lives as long as any copy of the lookup.
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        int lookups = 0;
        int inside = 0;
        bool hold = false;
        bool fail = false;
        std::uint16_t port = 0;
    };
    std::shared_ptr<State> state = std::make_shared<State>();

    WhoisAddressBook::Lookup Lookup() const {
        // The counters rise before the wait, and waiters are woken, so WaitInside sees a call that
        // is held. The wait releases the mutex while hold is true.
        return [state = state](const std::string&, std::uint16_t, std::vector<SocketAddress>* out) {
            std::unique_lock lock(state->mutex);
            ++state->lookups;
            ++state->inside;
            state->changed.notify_all();
            state->changed.wait(lock, [&] { return !state->hold; });
            --state->inside;
            if (state->fail) {
                return false;
            }
            // Each name resolves to exactly one address.
            out->assign(1, Loopback(state->port));
            return true;
        };
    }
    void Fail(bool fail) {
        std::lock_guard lock(state->mutex);
        state->fail = fail;
    }
    // The held lookups are woken after the lock is dropped and recheck hold themselves.
    void Hold(bool hold) {
        {
            std::lock_guard lock(state->mutex);
            state->hold = hold;
        }
        state->changed.notify_all();
    }
    // The wait gives up after 5 s and returns false, so a broken test fails instead of hanging.
    bool WaitInside(int n) {
        std::unique_lock lock(state->mutex);
        return state->changed.wait_for(lock, 5s, [&] { return state->inside >= n; });
    }
    int Lookups() {
        std::lock_guard lock(state->mutex);
        return state->lookups;
    }
};

ScriptedWhoisServer::Script Answers(std::string text) {
    return [text](const std::string&, int) { return ScriptedWhoisReply::Say(text); };
}

// Three queries make one lookup but three connections: the address is kept for five minutes, while
// each query still connects anew.
TEST(WhoisAddressBook, EachNameIsResolvedOnceWhileItsAddressesAreKept) {
    ScriptedWhoisServer server(Answers("Domain not found.\r\n"));
    FakeResolver resolver;
    resolver.state->port = server.Port();
    WhoisAddressBook book(5min, resolver.Lookup());
    for (int i = 0; i < 3; ++i) {
        WhoisReply reply = QueryWhois({"whois.example.test", 43}, "abc.test", Clock::now() + 5s, {},
                                      kWhoisAnswerCap, book);
        EXPECT_EQ(reply.status, WhoisStatus::Answered);
    }
    EXPECT_EQ(resolver.Lookups(), 1);
    EXPECT_EQ(server.Connections(), 3);

    // Kept for no time at all: every query looks the name up again.
    WhoisAddressBook forgetful(0ms, resolver.Lookup());
    for (int i = 0; i < 2; ++i) {
        QueryWhois({"whois.example.test", 43}, "abc.test", Clock::now() + 5s, {}, kWhoisAnswerCap,
                   forgetful);
    }
    EXPECT_EQ(resolver.Lookups(), 3);
}

// Four callers start while the lookup is held. Waiting for one to be inside before release means
// the lookup is in progress when the others ask.
TEST(WhoisAddressBook, CallersAskingDuringALookupShareIt) {
    ScriptedWhoisServer server(Answers("Domain not found.\r\n"));
    FakeResolver resolver;
    resolver.state->port = server.Port();
    resolver.Hold(true);
    WhoisAddressBook book(5min, resolver.Lookup());
    std::vector<std::future<WhoisReply>> replies;
    for (int i = 0; i < 4; ++i) {
        replies.push_back(std::async(std::launch::async, [&] {
            return QueryWhois({"whois.example.test", 43}, "abc.test", Clock::now() + 10s, {},
                              kWhoisAnswerCap, book);
        }));
    }
    ASSERT_TRUE(resolver.WaitInside(1));
    resolver.Hold(false);
    for (auto& reply : replies) {
        EXPECT_EQ(reply.get().status, WhoisStatus::Answered);
    }
    EXPECT_EQ(resolver.Lookups(), 1);
}

// A failed lookup makes the query Refused. Nothing is kept, so the next query looks the name up
// again and the count reaches 2.
TEST(WhoisAddressBook, AFailedLookupIsRefusedAndNotKept) {
    ScriptedWhoisServer server(Answers("Domain not found.\r\n"));
    FakeResolver resolver;
    resolver.state->port = server.Port();
    resolver.Fail(true);
    WhoisAddressBook book(5min, resolver.Lookup());
    EXPECT_EQ(QueryWhois({"whois.example.test", 43}, "abc.test", Clock::now() + 5s, {},
                         kWhoisAnswerCap, book)
                  .status,
              WhoisStatus::Refused);
    resolver.Fail(false);
    EXPECT_EQ(QueryWhois({"whois.example.test", 43}, "abc.test", Clock::now() + 5s, {},
                         kWhoisAnswerCap, book)
                  .status,
              WhoisStatus::Answered);
    EXPECT_EQ(resolver.Lookups(), 2);
}

// A resolver that hangs holds nobody: a stop ends the query within 100 ms, a
// deadline at its time, and the lookup left behind still fills the book.
TEST(WhoisAddressBook, StopOrDeadlineEndsAWaitForAHungResolver) {
    ScriptedWhoisServer server(Answers("Domain not found.\r\n"));
    FakeResolver resolver;
    resolver.state->port = server.Port();
    resolver.Hold(true);
    WhoisAddressBook book(5min, resolver.Lookup());

    // The first caller is stopped while the lookup hangs; the stop shows up as TimedOut.
    std::stop_source stop;
    auto reply = std::async(std::launch::async, [&] {
        return QueryWhois({"whois.example.test", 43}, "abc.test", Clock::now() + 30s,
                          stop.get_token(), kWhoisAnswerCap, book);
    });
    ASSERT_TRUE(resolver.WaitInside(1));
    auto stoppedAt = Clock::now();
    stop.request_stop();
    EXPECT_EQ(reply.get().status, WhoisStatus::TimedOut);
    EXPECT_LT(Clock::now() - stoppedAt, 100ms);

    // A second caller waits on the same hung lookup and starts no new one. It ends at its deadline
    // and within 100 ms of it.
    auto deadline = Clock::now() + 200ms;
    EXPECT_EQ(
        QueryWhois({"whois.example.test", 43}, "abc.test", deadline, {}, kWhoisAnswerCap, book)
            .status,
        WhoisStatus::TimedOut);
    EXPECT_GE(Clock::now(), deadline);
    EXPECT_LT(Clock::now() - deadline, 100ms);

    // Once released, the lookup left behind fills the book. The last query needs no lookup and is
    // the only one that connects, so both counts are 1.
    resolver.Hold(false);
    EXPECT_EQ(QueryWhois({"whois.example.test", 43}, "abc.test", Clock::now() + 5s, {},
                         kWhoisAnswerCap, book)
                  .status,
              WhoisStatus::Answered);
    EXPECT_EQ(resolver.Lookups(), 1);
    EXPECT_EQ(server.Connections(), 1);
}

}  // namespace
}  // namespace vorquel::availability
