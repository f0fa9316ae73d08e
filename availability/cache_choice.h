// Which answer cache a run uses. Answers are only worth keeping for later
// runs when they came from the registries' own servers: a run that names
// endpoints of its own (a test's scripted server, a mirror, another
// bootstrap) keeps its answers in memory, and never reads or writes the
// default cache file, unless --cache FILE names a file for them.
#pragma once

#include <memory>
#include <string>

#include "availability/answer_cache.h"
#include "availability/engine_options.h"

namespace vorquel::availability {

// The first option given that points a layer at endpoints of the user's
// choosing ("--whois-server", ...); empty when the run asks the registries'
// published servers.
std::string FirstEndpointOption(const EngineOptions& options);

// The cache for a live run: in memory (--no-cache, or endpoint options without
// --cache), or kept in the file of --cache or the default file (its folder
// created 0700, the file 0600). *note gets a few words for the start-up line.
// Nothing and a message saying what to do when the file cannot be used, or
// when a stop signal arrived while waiting for another program's lock.
std::shared_ptr<AnswerCache> OpenAnswerCache(const EngineOptions& options, std::string* note,
                                             std::string* error);

}  // namespace vorquel::availability
