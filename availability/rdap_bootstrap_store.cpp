/*
 * Picks the bootstrap the engine uses and keeps a cached copy of the chosen source current. A file
 * named by the user, or the lack of a cache folder, leads straight to reading one file. Otherwise
 * the cached copy and its ".meta" notes are read, and a copy that is missing, from another URL,
 * too old, or checked over an hour in the future is downloaded again, conditionally when the notes
 * match. A new body is written to disk atomically before it is used. The notes record each
 * attempt's time, and with no copy at all the bundled snapshot is read.
 */
#include "availability/rdap_bootstrap_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "availability/cache_folder.h"
#include "availability/https_fetch.h"
#include "runtime/data_files.h"

namespace vorquel::availability {
namespace {

namespace fs = std::filesystem;
using SystemClock = std::chrono::system_clock;

// What is remembered of the last download beside the copy.
struct CopyNotes {
    std::string url;
    std::string etag;
    std::string lastModified;
    // Stays 0 when there are no notes, which makes the age decades long and so always stale.
    std::int64_t checkedAt = 0;  // seconds since the epoch of the last attempt
};

// For example, "rdap-dns.json" gets its notes in "rdap-dns.json.meta".
fs::path NotesPath(const fs::path& copy) {
    return fs::path(copy.string() + ".meta");
}

// A file that cannot be opened yields an empty string, which ReadNotes then parses as no notes.
std::string ReadWhole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Missing, unparsable or wrongly typed fields keep their defaults, so damaged notes only make the
// copy stale.
CopyNotes ReadNotes(const fs::path& file) {
    CopyNotes notes;
    const nlohmann::json json = nlohmann::json::parse(ReadWhole(file), nullptr, false);
    if (!json.is_object()) {
        return notes;
    }
    auto text = [&](const char* key) {
        auto it = json.find(key);
        return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    notes.url = text("url");
    notes.etag = text("etag");
    notes.lastModified = text("lastModified");
    if (auto it = json.find("checkedAt"); it != json.end() && it->is_number_integer()) {
        notes.checkedAt = it->get<std::int64_t>();
    }
    return notes;
}

// Writes the whole file or leaves the old one: a temporary file beside it,
// readable by the user only, renamed over it.
bool WriteAtomically(const fs::path& file, std::string_view content, std::string* error) {
    // The temporary file sits in the same folder, so the rename stays on one filesystem and
    // replaces the file in one step. The process id keeps two processes from sharing a temporary.
    const fs::path temporary = file.string() + ".part-" + std::to_string(getpid());
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = "cannot write " + temporary.string() + ": " + std::strerror(errno);
        return false;
    }
    std::size_t written = 0;
    // The loop handles short writes and retries on EINTR. A zero return counts as failure, so the
    // loop cannot spin.
    while (written < content.size()) {
        const ssize_t n = write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            *error = "cannot write " + temporary.string() + ": " + std::strerror(errno);
            close(fd);
            unlink(temporary.c_str());
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    // fsync runs before the rename so the new name never points at unwritten data. If any step
    // fails, the temporary is removed and the old file stays.
    if (fsync(fd) != 0 || close(fd) != 0 || rename(temporary.c_str(), file.c_str()) != 0) {
        *error = "cannot write " + file.string() + ": " + std::strerror(errno);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool WriteNotes(const fs::path& file, const CopyNotes& notes, std::string* error) {
    const nlohmann::json json = {{"url", notes.url},
                                 {"etag", notes.etag},
                                 {"lastModified", notes.lastModified},
                                 {"checkedAt", notes.checkedAt}};
    return WriteAtomically(file, json.dump() + "\n", error);
}

std::shared_ptr<const RdapBootstrap> Read(const fs::path& file, std::string* error) {
    std::optional<RdapBootstrap> bootstrap = RdapBootstrap::Load(file, error);
    if (!bootstrap) {
        return nullptr;
    }
    return std::make_shared<const RdapBootstrap>(std::move(*bootstrap));
}

std::int64_t Seconds(SystemClock::time_point at) {
    return std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
}

// FNV-1a: a short, stable name for a source URL.
std::string UrlTag(std::string_view url) {
    // These are the standard 64-bit FNV-1a offset basis and prime.
    std::uint64_t hash = 14695981039346656037ULL;
    for (unsigned char c : url) {
        hash = (hash ^ c) * 1099511628211ULL;
    }
    char text[17];
    // The result is 16 zero-padded hex digits, and with the terminator that fills the 17-byte
    // buffer.
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

struct Downloaded {
    std::shared_ptr<const RdapBootstrap> bootstrap;  // a new copy, written
    // Set only when a copy exists to fall back on.
    bool unchanged = false;                          // 304: the copy is still current
    std::string trouble;
};

Downloaded Download(const BootstrapSource& source, const fs::path& copy, bool haveCopy,
                    CopyNotes* notes, SystemClock::time_point now) {
    Downloaded outcome;
    FetchRequest request;
    request.url = source.url;
    request.headers = {"Accept: application/json"};
    request.connectTimeout = source.downloadTimeout;
    request.attemptTimeout = source.downloadTimeout;
    // 16 << 20 caps the body at 16 MiB (16,777,216 bytes).
    request.bodyCap = 16 << 20;
    // Validators are sent only for a copy from this same URL. Otherwise a 304 would confirm a file
    // that did not come from this source.
    if (haveCopy && notes->url == source.url) {
        if (!notes->etag.empty()) {
            request.headers.push_back("If-None-Match: " + notes->etag);
        }
        if (!notes->lastModified.empty()) {
            request.headers.push_back("If-Modified-Since: " + notes->lastModified);
        }
    }
    // The download has its own deadline, downloadTimeout from now. A default stop_token can never
    // be stopped, so nothing cancels it early.
    const FetchResult fetched =
        HttpGet(request, Clock::now() + source.downloadTimeout, std::stop_token());
    const std::string from = "RDAP bootstrap download from " + source.url;
    // A 304 with no copy falls through to the status check and is reported as "HTTP 304".
    if (fetched.outcome == FetchOutcome::Answered && fetched.status == 304 && haveCopy) {
        outcome.unchanged = true;
    } else if (fetched.outcome != FetchOutcome::Answered) {
        outcome.trouble = from + " failed: " + fetched.error;
    } else if (fetched.status != 200) {
        outcome.trouble = from + " failed: HTTP " + std::to_string(fetched.status);
    } else {
        std::string why;
        std::optional<RdapBootstrap> parsed = RdapBootstrap::Parse(fetched.body, &why);
        // A file with no entries is refused, so an empty bootstrap never replaces a working copy.
        if (!parsed || parsed->size() == 0) {
            outcome.trouble = from + " gave no bootstrap file: " + (parsed ? "no services" : why);
        } else if (!WriteAtomically(copy, fetched.body, &why)) {
            outcome.trouble = from + ": " + why;
        } else {
            outcome.bootstrap = std::make_shared<const RdapBootstrap>(std::move(*parsed));
            // Validators change only after a successful write. A header that is absent becomes
            // empty, so the next request leaves that header out.
            notes->etag = fetched.Header("etag").value_or("");
            notes->lastModified = fetched.Header("last-modified").value_or("");
        }
    }
    // The URL is recorded only when the copy on disk is known to come from this source. checkedAt
    // is set on every attempt, whether it failed or not.
    if (outcome.bootstrap || outcome.unchanged) {
        notes->url = source.url;
    }
    notes->checkedAt = Seconds(now);
    return outcome;
}

}  // namespace

fs::path BootstrapCopyPath(const fs::path& cacheFolder, std::string_view url) {
    if (url == kIanaRdapBootstrapUrl) {
        return cacheFolder / "rdap-dns.json";
    }
    return cacheFolder / ("rdap-dns-" + UrlTag(url) + ".json");
}

BootstrapInUse LoadBootstrap(const BootstrapSource& source, SystemClock::time_point now) {
    BootstrapInUse use;
    // A user-named file skips the cache and the download. A read failure leaves bootstrap null
    // with the reason in error.
    if (!source.file.empty()) {
        use.bootstrap = Read(source.file, &use.error);
        use.origin = "file " + source.file;
        return use;
    }
    // The bundled path is found here, but the file is read only when the lambda runs.
    const fs::path bundled =
        source.bundled.empty() ? FindDataFile("rdap-bootstrap.json") : source.bundled;
    auto useBundled = [&] {
        use.bootstrap = Read(bundled, &use.error);
        use.origin = "bundled snapshot " + bundled.string();
    };
    if (source.cacheFolder.empty()) {
        useBundled();
        return use;
    }

    const fs::path copy = BootstrapCopyPath(source.cacheFolder, source.url);
    CopyNotes notes = ReadNotes(NotesPath(copy));
    // A copy that cannot be read is simply absent and so counts as stale; its read error is not
    // reported.
    std::string ignored;
    std::shared_ptr<const RdapBootstrap> kept = Read(copy, &ignored);
    // Example: with maxAge 24 h, a check 25 h ago is stale. A checkedAt two hours ahead gives an
    // age of -7200 s, below -3600 s, so it is stale too.
    const auto age = std::chrono::seconds(Seconds(now) - notes.checkedAt);
    const bool stale = !kept || notes.url != source.url || age >= source.maxAge ||
                       age < -std::chrono::hours(1);  // a clock set back
    if (stale) {
        std::string why;
        // When the private cache folder cannot be made, nothing is downloaded. Any kept copy is
        // still used, and the reason goes into trouble.
        if (!MakePrivateFolders(source.cacheFolder, &why)) {
            use.trouble = "RDAP bootstrap not downloaded: " + why;
        } else {
            Downloaded downloaded = Download(source, copy, kept != nullptr, &notes, now);
            use.trouble = downloaded.trouble;
            if (downloaded.bootstrap) {
                kept = std::move(downloaded.bootstrap);
                use.downloaded = true;
            }
            // Notes are written even after a failed download, so the attempt time is kept. A
            // notes-write error is reported only when no download trouble was recorded.
            if (!WriteNotes(NotesPath(copy), notes, &why) && use.trouble.empty()) {
                use.trouble = "RDAP bootstrap copy: " + why;
            }
        }
    }
    // trouble still holds any download failure. error comes from reading the bundled file.
    if (!kept) {
        useBundled();
        return use;
    }
    use.bootstrap = std::move(kept);
    use.origin = (use.downloaded ? "downloaded now from " : "copy of ") + source.url + " in " +
                 copy.string();
    return use;
}

}  // namespace vorquel::availability
