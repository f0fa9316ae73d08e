/*
 * Registers every engine option on an option table, each with a handler that writes straight into
 * the given EngineOptions, so both pointers must outlive the parsing. Four local helpers build the
 * shapes that repeat: switches that clear a flag, repeatable SUFFIX= endpoints checked as they are
 * parsed, and millisecond numbers bounded by an hour. Handlers of options that only live mode uses
 * record their name in firstLiveOption through the live helper. Conflicting pairs are registered
 * last, after every option they name exists.
 */
#include "availability/engine_arguments.h"

#include <string_view>

#include "availability/endpoint_spec.h"
#include "availability/fetch_target.h"
#include "availability/whois_wording.h"

namespace vorquel::availability {
namespace {

// One hour in milliseconds, the upper bound of every millisecond option here, including
// --whois-interval-ms; each of them accepts 0 as its lower bound.
constexpr long kHourMs = 3'600'000;

}  // namespace

void AddEngineOptions(OptionTable* table, EngineOptions* options) {
    // An option only live mode uses: noted, so that a program can say it
    // changes nothing with --offline (the user may have meant something else).
    auto live = [options](std::string_view name) {
        // Only the first live-only option seen is kept: "--no-dns --cache x" leaves "--no-dns".
        if (options->firstLiveOption.empty()) {
            options->firstLiveOption = std::string(name);
        }
    };
    // The inner handler copies live and name; name views a string literal at every call, so it
    // stays valid after AddEngineOptions returns, while table is used only during registration.
    auto liveSwitch = [&](std::string_view name, std::string_view help, bool* target) {
        table->AddSwitch(name, help, [live, name, target] {
            *target = false;
            live(name);
        });
    };
    auto endpoints = [&](std::string_view name, std::string_view valueName, std::string_view help,
                         std::vector<std::string>* target, bool url) {
        table->AddRepeatable(
            name, valueName, help,
            [live, name, target, url](std::string_view value, std::string* why) {
                // The parsed spec is thrown away and only the raw text is stored; the text is
                // parsed again when the engine is built.
                EndpointSpec ignored;
                // url picks the check: --rdap-server values go through CheckUrlSpec, --dns-server
                // and --whois-server values through ParseEndpointSpec. A failed check returns
                // false before anything is stored or noted.
                if (url ? !CheckUrlSpec(value, why) : !ParseEndpointSpec(value, &ignored, why)) {
                    return false;
                }
                target->emplace_back(value);
                live(name);
                return true;
            });
    };
    auto milliseconds = [&](std::string_view name, std::string_view help,
                            std::chrono::milliseconds* target, bool liveOnly) {
        // Values outside 0..kHourMs go to the table's range check, not to this handler.
        table->AddNumber(name, "N", help, 0, kHourMs, [live, name, target, liveOnly](long ms) {
            *target = std::chrono::milliseconds(ms);
            // --page-timeout-ms passes liveOnly false, so it is the one millisecond option that is
            // never noted as live-only.
            if (liveOnly) {
                live(name);
            }
        });
    };

    table->AddHeading("Where answers come from (live by default: the registries themselves):");
    // Not noted as live: with a sample registry, MakeEngine builds only the offline layer and
    // returns before any live option is read.
    table->AddFile("--offline, --registry", "FILE",
                   "decide from a sample registry file instead (one registered domain per line; "
                   "every other domain counts as free): sample results, nobody is asked",
                   [options](std::string_view file) { options->offlineRegistry = file; });
    // A no-op that only lets --live parse: it sets nothing and does not note itself, so it never
    // counts as a live-only option beside --offline.
    table->AddSwitch("--live", "ask the registries (the default; kept for old scripts)", [] {});
    endpoints("--dns-server", "SUFFIX=HOST[:PORT]",
              "ask HOST (a numeric address) for the delegations under SUFFIX instead of the "
              "suffix's own name servers; repeatable",
              &options->dnsServers, false);
    endpoints("--rdap-server", "SUFFIX=URL",
              "RDAP base URL for SUFFIX (https; plain http only to a loopback address); "
              "repeatable",
              &options->rdapServers, true);
    table->AddFile("--rdap-bootstrap", "FILE",
                   "which RDAP service answers for which suffix, as an RDAP bootstrap file; "
                   "nothing is downloaded (default: IANA's, kept in the cache folder and "
                   "fetched again at most once a day; the bundled snapshot without it)",
                   [options, live](std::string_view file) {
                       options->rdapBootstrapFile = file;
                       live("--rdap-bootstrap");
                   });
    table->AddValue("--rdap-bootstrap-url", "URL",
                    "fetch the bootstrap file from URL instead of IANA (https; plain http only "
                    "to a loopback address)",
                    [options, live](std::string_view url, std::string* why) {
                        // The URL must both parse as a fetch target and pass MayFetch; either
                        // failure gives the same message.
                        const std::optional<FetchTarget> target = ParseFetchTarget(url);
                        if (!target || !MayFetch(*target)) {
                            *why =
                                "expected an https:// URL (plain http only to a loopback "
                                "address), got '" +
                                std::string(url) + "'";
                            return false;
                        }
                        options->rdapBootstrapUrl = url;
                        live("--rdap-bootstrap-url");
                        return true;
                    });
    endpoints("--whois-server", "SUFFIX=HOST[:PORT]",
              "send the WHOIS queries for SUFFIX to HOST (port 43 unless given); repeatable",
              &options->whoisServers, false);
    // An empty name keeps the bundled file, as it always did.
    table->AddValue("--whois-servers", "FILE",
                    "WHOIS servers and answer wordings (default: the bundled whois-servers.conf)",
                    [options, live](std::string_view file, std::string*) {
                        // Not checked here: an unreadable file makes MakeEngine fail when it loads
                        // the WHOIS directory.
                        options->whoisServersFile = file;
                        live("--whois-servers");
                        return true;
                    });
    table->AddValue("--whois-referral", "HOST[:PORT]",
                    "ask HOST, not whois.iana.org, for the WHOIS server of a top-level domain "
                    "the table does not name",
                    [options, live](std::string_view address, std::string* why) {
                        WhoisEndpoint referral;
                        std::string wrong;
                        // Parsed now so that a bad address fails while the options are read; wrong
                        // holds the parser's reason, quoted with the whole value.
                        if (!ParseWhoisEndpoint(address, &referral, &wrong)) {
                            *why = "expected HOST[:PORT], " + wrong + " in '" +
                                   std::string(address) + "'";
                            return false;
                        }
                        options->whoisReferral = std::move(referral);
                        live("--whois-referral");
                        return true;
                    });
    // With whoisReferrals cleared, MakeWhoisReferralOptions returns no referral options at all,
    // even if --whois-referral was given.
    liveSwitch("--no-whois-referral", "WHOIS only for the suffixes the table names",
               &options->whoisReferrals);
    liveSwitch("--no-dns", "skip the DNS delegation check", &options->dns);
    liveSwitch("--no-rdap", "skip RDAP; WHOIS decides where it has a server", &options->rdap);
    liveSwitch("--no-whois-fallback", "no WHOIS when a suffix's RDAP server is unreachable",
               &options->whoisFallback);
    table->AddFile("--cache", "FILE",
                   "the answer cache, a regular file (default "
                   "${XDG_CACHE_HOME:-~/.cache}/vorquel/answers.sqlite; a run naming servers of "
                   "its own leaves it alone)",
                   [options, live](std::string_view file) {
                       options->cacheFile = file;
                       live("--cache");
                   });
    // Clearing cache also keeps IANA referrals out of the cache folder, since the referral file is
    // only used when the cache is on.
    liveSwitch("--no-cache", "keep answers in memory only", &options->cache);
    milliseconds("--dns-timeout-ms", "time allowed to one DNS question (default 3000)",
                 &options->dnsTimeout, true);
    milliseconds("--rdap-timeout-ms", "time allowed to one RDAP request (default 10000)",
                 &options->rdapTimeout, true);
    milliseconds("--whois-timeout-ms", "time allowed to one WHOIS query (default 10000)",
                 &options->whois.queryTimeout, true);
    table->AddNumber("--whois-interval-ms", "N",
                     "least time between queries to one WHOIS server (default per server: 200 "
                     "for .com .net .org, 1000 otherwise)",
                     0, kHourMs, [options, live](long ms) {
                         options->whois.interval = std::chrono::milliseconds(ms);
                         live("--whois-interval-ms");
                     });
    // The range 0..10 keeps the narrowing to int exact.
    table->AddNumber("--whois-retries", "N", "WHOIS tries after a time-out or refusal (default 2)",
                     0, 10, [options, live](long retries) {
                         options->whois.retries = static_cast<int>(retries);
                         live("--whois-retries");
                     });
    milliseconds("--retry-backoff-ms", "wait before the first retry, doubled after (default 1000)",
                 &options->whois.retryBackoff, true);
    milliseconds("--page-timeout-ms", "time allowed to one batch of domains (default 60000)",
                 &options->pageTimeout, false);
    // --workers and --queue-limit are not noted as live-only; both start at 1, so an engine never
    // gets zero workers or a zero-length queue.
    table->AddNumber(
        "--workers", "N", "domains decided at once (default 16)", 1, 256,
        [options](long workers) { options->engine.workers = static_cast<std::size_t>(workers); });
    table->AddNumber("--queue-limit", "N",
                     "domains waiting at most; beyond, callers are told to come back later "
                     "(default 1024)",
                     1, 1'000'000, [options](long limit) {
                         options->engine.queueLimit = static_cast<std::size_t>(limit);
                     });

    // Two options that say opposite things: whichever came last would win
    // silently, and the user would not get what one of them asked for. An
    // option that merely changes nothing beside another is not refused: an
    // RDAP server with --no-rdap, a live-only option with --offline (the
    // command line says so), --live, which the window always passes, with
    // an --offline its user adds.
    table->AddConflict("--cache", "--no-cache");
    table->AddConflict("--whois-referral", "--no-whois-referral");
    // A bootstrap file of one's own is read as it is, never downloaded.
    table->AddConflict("--rdap-bootstrap", "--rdap-bootstrap-url");
}

}  // namespace vorquel::availability
