// Each client's share of the registries' allowance: a number of names a
// minute, refilled steadily, so that one client's long lists cannot spend
// what every other client of the service needs.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace vorquel::checkd {

class ClientBudget {
  public:
    using Clock = std::chrono::steady_clock;

    // namesPerMinute: what a client may ask in a minute, and at most at once.
    explicit ClientBudget(std::size_t namesPerMinute);

    std::size_t NamesPerMinute() const { return perMinute_; }

    // Takes names from the client's budget and gives nothing; or, when its
    // budget holds fewer now, takes nothing and gives the whole seconds after
    // which it will hold enough. A request over the whole budget is never
    // taken (the caller refuses it as too large).
    std::optional<std::chrono::seconds> Charge(const std::string& client, std::size_t names,
                                               Clock::time_point now = Clock::now());
    // Gives names back (the request they were charged for was not served).
    void Refund(const std::string& client, std::size_t names, Clock::time_point now = Clock::now());

  private:
    // Shares are counted in thousandths of a second's worth of names
    // (names x 60000), so a steady refill adds whole units every millisecond.
    struct Account {
        std::int64_t units = 0;  // what the client may still ask now
        Clock::time_point updated;
    };
    Account& Refill(const std::string& client, Clock::time_point now);
    void ForgetFullAccounts(Clock::time_point now);

    const std::size_t perMinute_;
    std::mutex mutex_;
    std::unordered_map<std::string, Account> accounts_;
};

}  // namespace vorquel::checkd
