#include "service/client_budget.h"

#include <algorithm>

namespace vorquel::checkd {
namespace {

// Past this many clients, those whose share is whole again are forgotten
// (they are as a new client would be), so the table cannot grow without end.
constexpr std::size_t kAccountsKept = 4096;
constexpr std::int64_t kUnitsPerName = 60'000;  // milliseconds in a minute

}  // namespace

ClientBudget::ClientBudget(std::size_t namesPerMinute)
    : perMinute_(std::max<std::size_t>(namesPerMinute, 1)) {}

ClientBudget::Account& ClientBudget::Refill(const std::string& client, Clock::time_point now) {
    const auto whole = static_cast<std::int64_t>(perMinute_) * kUnitsPerName;
    auto [it, added] = accounts_.try_emplace(client);
    Account& account = it->second;
    if (added) {
        account.units = whole;
    } else {
        auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - account.updated);
        // A minute or more away: the share is whole (and no product overflows).
        account.units =
            elapsed >= std::chrono::minutes(1)
                ? whole
                : std::min(whole, account.units + std::max<std::int64_t>(elapsed.count(), 0) *
                                                      static_cast<std::int64_t>(perMinute_));
    }
    account.updated = now;
    return account;
}

void ClientBudget::ForgetFullAccounts(Clock::time_point now) {
    if (accounts_.size() <= kAccountsKept) {
        return;
    }
    std::erase_if(accounts_, [&](const auto& entry) {
        return now - entry.second.updated >= std::chrono::minutes(1);
    });
}

std::optional<std::chrono::seconds> ClientBudget::Charge(const std::string& client,
                                                         std::size_t names, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    ForgetFullAccounts(now);
    Account& account = Refill(client, now);
    const std::int64_t wanted =
        static_cast<std::int64_t>(std::min(names, perMinute_)) * kUnitsPerName;
    if (names <= perMinute_ && account.units >= wanted) {
        account.units -= wanted;
        return std::nullopt;
    }
    // Milliseconds until the share holds what is wanted (at most a whole share).
    std::int64_t ms = (wanted - account.units + static_cast<std::int64_t>(perMinute_) - 1) /
                      static_cast<std::int64_t>(perMinute_);
    return std::chrono::seconds(std::max<std::int64_t>((ms + 999) / 1000, 1));
}

void ClientBudget::Refund(const std::string& client, std::size_t names, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    Account& account = Refill(client, now);
    account.units = std::min(static_cast<std::int64_t>(perMinute_) * kUnitsPerName,
                             account.units + static_cast<std::int64_t>(names) * kUnitsPerName);
}

}  // namespace vorquel::checkd
