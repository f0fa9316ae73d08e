/*
 * Finds and keeps the WHOIS server IANA names for a TLD. Find works under one mutex. It loads the
 * file once and serves a kept answer younger than options_.keep. If another thread is already
 * asking for the same TLD, it waits for that answer. Otherwise it marks the TLD in asking_, drops
 * the lock for Ask, then records the result and rewrites the file. Ask takes IANA's turn on the
 * shared pacing board and reads the "refer:" line of the answer.
 */
#include "availability/whois_referral.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "availability/cache_folder.h"
#include "availability/domain_text.h"
#include "availability/whois_pace.h"
#include "runtime/line_reader.h"

namespace vorquel::availability {
namespace {

constexpr std::string_view kReferLine = "refer:";
// Marks a TLD for which IANA names no WHOIS server, in the file.
constexpr std::string_view kNoServer = "-";

// Accepts lower-case letters, digits, hyphens and dots, at most 253 characters, with no leading,
// trailing or doubled dot; upper case fails, so callers lower-case first.
bool IsHostName(std::string_view host) {
    if (host.empty() || host.size() > 253 || host.front() == '.' || host.back() == '.') {
        return false;
    }
    char previous = '.';
    for (char c : host) {
        bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!letterOrDigit && c != '-' && c != '.') {
            return false;
        }
        if (c == '.' && previous == '.') {
            return false;
        }
        previous = c;
    }
    return true;
}

}  // namespace

// Only the first line that starts with "refer:" in any case decides; later ones are ignored.
// "Refer: Whois.Nic.Xy" gives "whois.nic.xy".
std::optional<std::string> ReadIanaReferral(std::string_view answer) {
    while (!answer.empty()) {
        std::size_t end = answer.find('\n');
        std::string_view line = TrimBlanks(answer.substr(0, end));
        // With no newline left, the last line is taken and the loop ends after it.
        answer = end == std::string_view::npos ? std::string_view() : answer.substr(end + 1);
        if (line.size() < kReferLine.size() ||
            LowerAscii(line.substr(0, kReferLine.size())) != kReferLine) {
            continue;
        }
        std::string host = LowerAscii(TrimBlanks(line.substr(kReferLine.size())));
        if (host.empty()) {
            return host;
        }
        return IsHostName(host) ? std::optional(host) : std::nullopt;
    }
    return std::string();
}

WhoisReferrals::WhoisReferrals(WhoisReferralOptions options, WhoisAddressBook& addressBook,
                               PacingBoard& pacing)
    : options_(std::move(options)),
      addressBook_(addressBook),
      pacing_(pacing),
      pacingKey_(WhoisPacingKey(options_.iana)) {}

Referral WhoisReferrals::Find(const std::string& tld, Clock::time_point deadline,
                              std::stop_token stop) {
    std::unique_lock lock(mutex_);
    LoadFileOnce();
    for (;;) {
        auto it = known_.find(tld);
        // Age is measured on the system clock because kept times are read back from the file of
        // earlier runs.
        if (it != known_.end() &&
            std::chrono::system_clock::now() - it->second.asked < options_.keep) {
            Referral r;
            r.status =
                it->second.host.empty() ? Referral::Status::NoServer : Referral::Status::Referred;
            // A NoServer entry still carries an endpoint with an empty host; callers go by status.
            r.server = {it->second.host, 43};
            r.detail = "IANA's referral for ." + tld + " (kept)";
            return r;
        }
        if (!asking_.contains(tld)) {
            break;
        }
        // Another caller is asking IANA for this TLD: its answer serves here too.
        if (!changed_.wait_until(lock, stop, deadline, [&] { return !asking_.contains(tld); })) {
            Referral r;
            r.detail = "waiting for IANA's referral for ." + tld;
            return r;
        }
    }
    // Marked before unlocking, so no second query for this TLD starts while Ask runs without the
    // lock; lookups of other TLDs go on meanwhile.
    asking_[tld] = true;
    lock.unlock();
    Referral r = Ask(tld, deadline, stop);
    lock.lock();
    asking_.erase(tld);
    // Only Referred and NoServer are kept; a failed or rate-limited try is not, so the next caller
    // asks IANA again.
    if (r.status == Referral::Status::Referred || r.status == Referral::Status::NoServer) {
        known_[tld] = {r.server.host, std::chrono::system_clock::now()};
        SaveFile();
    }
    lock.unlock();
    // Wakes every waiter, whatever its TLD; each checks its own entry and waits again if its TLD
    // is still being asked.
    changed_.notify_all();
    return r;
}

Referral WhoisReferrals::Ask(const std::string& tld, Clock::time_point deadline,
                             std::stop_token stop) {
    Referral r;
    // No time point means the deadline passed or stop was requested; only the former is
    // RateLimited, a stop leaves the status Failed.
    const std::optional<PacingBoard::TimePoint> startedAt =
        pacing_.Enter(pacingKey_, deadline, stop);
    if (!startedAt) {
        if (!stop.stop_requested()) {
            r.status = Referral::Status::RateLimited;
        }
        r.detail = options_.iana.host + " not asked for ." + tld;
        return r;
    }
    // The query gets at most queryTimeout, and never runs past the caller's deadline.
    auto queryDeadline = std::min(Clock::now() + options_.queryTimeout, deadline);
    WhoisReply reply =
        QueryWhois(options_.iana, tld, queryDeadline, stop, kWhoisAnswerCap, addressBook_);
    const WhoisStatus status = StatusOfExchange(reply);
    // Every query that entered is finished on the board: an answer counts Good, a stall or dropped
    // connection slows IANA down.
    pacing_.Finish(
        pacingKey_, *startedAt,
        status == WhoisStatus::Answered ? PacingOutcome::Good : PaceOfFailure(status, stop));
    if (status != WhoisStatus::Answered) {
        r.detail = options_.iana.host + " " + std::string(WhoisStatusName(status));
        return r;
    }
    std::optional<std::string> host = ReadIanaReferral(reply.answer);
    // A refer line naming no valid host name stays Failed rather than NoServer, so it is not kept.
    if (!host) {
        r.detail = options_.iana.host + " referred ." + tld + " to no host name";
        return r;
    }
    r.status = host->empty() ? Referral::Status::NoServer : Referral::Status::Referred;
    r.server = {*host, 43};
    r.detail = options_.iana.host + (host->empty() ? " names no WHOIS server for ." + tld
                                                   : " refers ." + tld + " to " + *host);
    return r;
}

// One line per TLD: "TLD <tab> HOST (or -) <tab> seconds since 1970 when asked".
void WhoisReferrals::LoadFileOnce() {
    // loaded_ is set on both paths, so the file is read at most once per object.
    if (loaded_ || options_.file.empty()) {
        loaded_ = true;
        return;
    }
    loaded_ = true;
    std::ifstream in(options_.file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string tld, host;
        long long seconds = 0;
        // Comment lines and lines lacking the three whitespace-separated fields are skipped; a
        // later line for the same TLD replaces an earlier one.
        if (line.empty() || line.front() == '#' || !(fields >> tld >> host >> seconds)) {
            continue;
        }
        if (host == kNoServer) {
            host.clear();
        } else if (!IsHostName(host)) {
            continue;  // a damaged line is asked again
        }
        known_[tld] = {host, std::chrono::system_clock::time_point(std::chrono::seconds(seconds))};
    }
}

// Replaces the file whole, through a temporary beside it, in a folder only
// its owner can read.
void WhoisReferrals::SaveFile() {
    if (options_.file.empty()) {
        return;
    }
    std::filesystem::path path(options_.file);
    std::error_code ec;
    std::string why;
    // If the folder cannot be made, nothing is written.
    if (path.has_parent_path() && !MakePrivateFolders(path.parent_path(), &why)) {
        return;  // kept in memory; the next run asks IANA again
    }
    // The process id in the name keeps two processes saving at once from writing the same
    // temporary.
    std::string temporary = options_.file + ".tmp" + std::to_string(getpid());
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << "# WHOIS servers of top-level domains as IANA named them: TLD, host (- for "
               "none), when asked\n";
        // Every kept entry is written, including those loaded from the file; entries older than
        // keep are not dropped, only asked again when looked up.
        for (const auto& [tld, known] : known_) {
            auto seconds =
                std::chrono::duration_cast<std::chrono::seconds>(known.asked.time_since_epoch());
            out << tld << '\t' << (known.host.empty() ? std::string(kNoServer) : known.host) << '\t'
                << seconds.count() << '\n';
        }
        // A failed write removes the temporary and leaves the old file as it was.
        if (!out.flush()) {
            std::filesystem::remove(temporary, ec);
            return;
        }
    }
    // The rename replaces the file in one step, so a reader finds either the old file or the new
    // one whole; if it fails, the temporary is removed.
    std::filesystem::rename(temporary, path, ec);
    if (ec) {
        std::filesystem::remove(temporary, ec);
    }
}

}  // namespace vorquel::availability
