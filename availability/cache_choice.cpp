/*
 * Picks between a cache in memory only and one kept in a file, from the engine options.
 * OpenAnswerCache first makes the in-memory cache and returns it unchanged for --no-cache, or when
 * the default file would receive answers from endpoints the user chose. Otherwise it picks the
 * path, prepares the file and calls Persist, whose lock wait ends once a stop signal is pending.
 */
#include "availability/cache_choice.h"

#include "availability/cache_path.h"
#include "runtime/stop_signal.h"

namespace vorquel::availability {

std::string FirstEndpointOption(const EngineOptions& options) {
    // Checked in this order, so when several are given the note names only the first listed.
    const std::pair<bool, const char*> given[] = {
        {!options.rdapServers.empty(), "--rdap-server"},
        {!options.whoisServers.empty(), "--whois-server"},
        {!options.dnsServers.empty(), "--dns-server"},
        {!options.rdapBootstrapFile.empty(), "--rdap-bootstrap"},
        {!options.rdapBootstrapUrl.empty(), "--rdap-bootstrap-url"},
        {!options.whoisServersFile.empty(), "--whois-servers"},
        {options.whoisReferral.has_value(), "--whois-referral"},
    };
    for (const auto& [isGiven, name] : given) {
        if (isGiven) {
            return name;
        }
    }
    return {};
}

std::shared_ptr<AnswerCache> OpenAnswerCache(const EngineOptions& options, std::string* note,
                                             std::string* error) {
    auto cache = std::make_shared<AnswerCache>();
    if (!options.cache) {
        *note = "answers kept in memory only";
        return cache;
    }
    const bool isDefault = options.cacheFile.empty();
    if (std::string own = FirstEndpointOption(options); isDefault && !own.empty()) {
        // In memory rather than none: within the run the sources stay the
        // same, so a name given twice (or a form asked again while the
        // service runs) need not reach a registry twice.
        *note = "answers kept in memory only (" + own +
                " names other servers, so the default cache file is left alone; --cache FILE "
                "keeps them)";
        return cache;
    }
    // A --cache path is used even when endpoint options are given.
    std::string path = isDefault ? DefaultCacheFile() : options.cacheFile;
    if (path.empty()) {
        *error =
            "no folder for the cache file (neither XDG_CACHE_HOME nor HOME is set); give "
            "--cache FILE or --no-cache";
        return nullptr;
    }
    // On either failure the cache made above is dropped and nullptr returned; *error comes from
    // whichever call failed.
    if (!PrepareCacheFile(path, isDefault, error) ||
        !cache->Persist(path, error, [] { return PendingStopSignal() != 0; })) {
        return nullptr;
    }
    *note = "cache " + path;
    return cache;
}

}  // namespace vorquel::availability
