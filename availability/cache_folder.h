// The folder where the programs keep what they learn between runs (the answer
// cache, the copy of the RDAP bootstrap file).
#pragma once

#include <filesystem>
#include <string>

namespace vorquel::availability {

// ${XDG_CACHE_HOME:-$HOME/.cache}/vorquel (an XDG_CACHE_HOME that is no
// absolute path is ignored); empty when neither is set.
std::filesystem::path DefaultCacheFolder();

// Creates the folder and its missing parents, each made here with mode 0700
// (what the user looked up is nobody else's business); a folder that exists
// is left as it is. False and the reason when it cannot.
bool MakePrivateFolder(const std::filesystem::path& folder, std::string* error);

}  // namespace vorquel::availability
