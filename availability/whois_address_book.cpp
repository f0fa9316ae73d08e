/*
 * Resolves WHOIS host names so that each host and port has one lookup shared by all callers, and
 * keeps each success for keep. Resolve reads a numeric address directly. For a name, it finds or
 * starts an entry in the map under the mutex; a detached thread fills the entry, and waiters sleep
 * on the condition variable until it stops pending. State sits behind a shared_ptr, so a running
 * lookup keeps it alive after the book is gone.
 */
#include "availability/whois_address_book.h"

#include <netdb.h>

#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace vorquel::availability {
namespace {

using Clock = std::chrono::steady_clock;

// Copies each result getaddrinfo returns, skipping any whose length exceeds sockaddr_storage.
// AI_NUMERICSERV is set because the port is passed as decimal text. Returns false on a resolver
// error or when nothing was copied.
bool GetAddresses(const std::string& host, std::uint16_t port, int flags,
                  std::vector<SocketAddress>* addresses) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | flags;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
        return false;
    }
    // Cleared only after getaddrinfo succeeds, so a failed call leaves *addresses as it was.
    addresses->clear();
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        if (a->ai_addrlen > sizeof(sockaddr_storage)) {
            continue;
        }
        SocketAddress s;
        std::memcpy(&s.address, a->ai_addr, a->ai_addrlen);
        s.length = a->ai_addrlen;
        s.family = a->ai_family;
        addresses->push_back(s);
    }
    freeaddrinfo(found);
    return !addresses->empty();
}

}  // namespace

// pending stays true until the lookup thread finishes; resolved and addresses mean something only
// after that.
struct WhoisAddressBook::State {
    struct Entry {
        bool pending = true;
        bool resolved = false;
        std::vector<SocketAddress> addresses;
        Clock::time_point expires{};
    };

    std::chrono::milliseconds keep;
    WhoisAddressBook::Lookup lookup;
    std::mutex mutex;
    std::condition_variable_any changed;
    std::map<std::pair<std::string, std::uint16_t>, std::shared_ptr<Entry>> entries;
};

WhoisAddressBook::WhoisAddressBook(std::chrono::milliseconds keep, Lookup lookup)
    : state_(std::make_shared<State>()) {
    state_->keep = keep;
    state_->lookup = std::move(lookup);
}

WhoisAddressBook::~WhoisAddressBook() = default;

bool WhoisAddressBook::SystemLookup(const std::string& host, std::uint16_t port,
                                    std::vector<SocketAddress>* addresses) {
    return GetAddresses(host, port, 0, addresses);
}

WhoisAddressBook& WhoisAddressBook::Shared() {
    static WhoisAddressBook book;
    return book;
}

Resolution WhoisAddressBook::Resolve(const std::string& host, std::uint16_t port,
                                     Clock::time_point deadline, const std::stop_token& stop,
                                     std::vector<SocketAddress>* addresses) {
    // AI_NUMERICHOST makes a name fail here at once without consulting the resolver, so literal
    // addresses never enter the map.
    if (GetAddresses(host, port, AI_NUMERICHOST, addresses)) {
        return Resolution::Resolved;
    }
    const auto key = std::make_pair(host, port);
    std::unique_lock lock(state_->mutex);
    std::shared_ptr<State::Entry>& slot = state_->entries[key];
    // A pending entry is never stale, so a lookup still running is joined rather than restarted.
    bool stale = slot && !slot->pending && Clock::now() >= slot->expires;
    if (!slot || stale) {
        slot = std::make_shared<State::Entry>();
        // Detached: a stopped caller must not wait for the resolver, and a
        // lookup outliving the book only fills an entry nobody reads.
        std::thread([state = state_, entry = slot, host, port] {
            std::vector<SocketAddress> found;
            bool ok = state->lookup(host, port, &found);
            {
                std::lock_guard done(state->mutex);
                entry->pending = false;
                entry->resolved = ok;
                entry->addresses = std::move(found);
                entry->expires = Clock::now() + state->keep;
                if (!ok) {
                    // Erases only if the slot still holds this entry, so a newer lookup started
                    // meanwhile survives; callers already holding this entry still see Failed.
                    auto it = state->entries.find({host, port});
                    if (it != state->entries.end() && it->second == entry) {
                        state->entries.erase(it);
                    }
                }
            }
            state->changed.notify_all();
        }).detach();
    }
    // This copy keeps the entry alive even if the lookup thread erases it from the map during the
    // wait.
    std::shared_ptr<State::Entry> entry = slot;
    if (!state_->changed.wait_until(lock, stop, deadline, [&] { return !entry->pending; })) {
        return stop.stop_requested() ? Resolution::Stopped : Resolution::TimedOut;
    }
    if (!entry->resolved) {
        return Resolution::Failed;
    }
    *addresses = entry->addresses;
    return Resolution::Resolved;
}

}  // namespace vorquel::availability
