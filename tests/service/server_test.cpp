// CheckServer in-process with sources that the tests control: what the
// server does while a source is slow (as a WHOIS-backed source can be).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "service/server.h"
#include "tests/service/checkd_process.h"

namespace vorquel::checkd {
namespace {

using namespace std::chrono_literals;

// Answers "slow" only once released; every other name at once.
class GatedSource : public AvailabilitySource {
  public:
    // For "slow", the source sets waiting_ and notifies before blocking, so the test can tell the
    // server thread is inside Check. It then answers Free for every suffix once Release is called
    // or after 20 s.
    FormAnswers Check(std::string_view name, const std::vector<std::string>& suffixes) override {
        if (name == "slow") {
            std::unique_lock lock(mutex_);
            waiting_ = true;
            changed_.notify_all();
            // The predicate covers a Release that came before this wait and any spurious wakeups.
            // The 20 s cap keeps a failing test from hanging forever.
            changed_.wait_for(lock, 20s, [&] { return released_; });
        }
        return VerdictsOnly(std::vector<Verdict>(suffixes.size(), Verdict::Free));
    }
    // Returns false if "slow" has not reached Check within 10 s.
    bool WaitUntilSlowIsWaiting() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return waiting_; });
    }
    void Release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    // Both flags are read and written only under mutex_.
    bool waiting_ = false, released_ = false;
};

ServerConfig EphemeralConfig() {
    ServerConfig config;
    // Port 0 lets the system choose a free port, which Address() then reports.
    config.port = 0;
    return config;
}

TEST(CheckServer, ASlowCheckDoesNotHoldUpOtherClients) {
    GatedSource source;
    CheckServer server(source, EphemeralConfig());
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    std::string url = "http://" + server.Address() + kCheckPath;

    // The slow request runs on its own thread, so the fast one can be sent while the slow one is
    // held.
    auto slow =
        std::async(std::launch::async, [&] { return testing::Post(url, "query=slow&com=.com"); });
    ASSERT_TRUE(source.WaitUntilSlowIsWaiting());
    testing::Reply fast = testing::Post(url, "query=fast&com=.com");
    EXPECT_EQ(fast.status, 200);
    EXPECT_NE(fast.body.find("fast.com=>"), std::string::npos);
    // wait_for(0s) only polls the future: the slow reply must not have arrived before Release.
    EXPECT_NE(slow.wait_for(0s), std::future_status::ready);  // still held by the source

    source.Release();
    testing::Reply late = slow.get();
    EXPECT_EQ(late.status, 200);
    EXPECT_NE(late.body.find("slow.com=>"), std::string::npos);
}

// Takes longer than the idle timeout on every check.
class SleepySource : public AvailabilitySource {
  public:
    FormAnswers Check(std::string_view, const std::vector<std::string>& suffixes) override {
        // 1.5 s is longer than the 1 s idle timeout set in the test below.
        std::this_thread::sleep_for(1500ms);  // stands for a slow upstream, not for waiting
        return VerdictsOnly(std::vector<Verdict>(suffixes.size(), Verdict::Taken));
    }
};

// A check that outlasts the idle timeout must still return a 200 with the answer.
TEST(CheckServer, AnswerSlowerThanTheIdleTimeoutStillReachesTheClient) {
    SleepySource source;
    ServerConfig config = EphemeralConfig();
    config.idleTimeoutSeconds = 1;
    CheckServer server(source, config);
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    testing::Reply r =
        testing::Post("http://" + server.Address() + kCheckPath, "query=abc&com=.com");
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("abc.com"), std::string::npos);
}

TEST(CheckServer, StopIsSafeTwiceAndFreesThePort) {
    GatedSource source;
    auto server = std::make_unique<CheckServer>(source, EphemeralConfig());
    std::string error;
    ASSERT_TRUE(server->Start(&error)) << error;
    std::string address = server->Address();
    server->Stop();
    server->Stop();
    // Status 0 means the request got no reply at all, since nothing listens any more.
    EXPECT_EQ(testing::Post("http://" + address + kCheckPath, "query=a").status, 0);

    ServerConfig again;
    again.port = static_cast<std::uint16_t>(std::stoi(address.substr(address.rfind(':') + 1)));
    CheckServer second(source, again);
    EXPECT_TRUE(second.Start(&error)) << error;
}

}  // namespace
}  // namespace vorquel::checkd
