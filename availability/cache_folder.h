// The folder where the programs keep what they learn between runs (the answer
// cache, the copy of the RDAP bootstrap file).
#pragma once

#include <filesystem>
#include <string>

namespace vorquel::availability {

// ${XDG_CACHE_HOME:-$HOME/.cache}/vorquel (an XDG_CACHE_HOME that is no
// absolute path is ignored); empty when neither is set.
std::filesystem::path DefaultCacheFolder();

// Creates every missing folder on the way to folder, each 0700 (what the user
// looked up is nobody else's business; files the engine keeps beside its
// cache, such as downloaded registry lists, go in the same private folder). A
// folder that exists keeps its mode. false and a message when one cannot be
// made.
bool MakePrivateFolders(const std::filesystem::path& folder, std::string* error);

}  // namespace vorquel::availability
