// Makes a cache path safe to hand to SQLite. SQLite opens whatever it is
// given and writes its journal beside it, so a device (`--cache /dev/null`
// would leave /dev/null-journal), a folder or a pipe must be refused before
// it sees them. The cache is a person's search history: what is created here
// is the owner's alone.
#pragma once

#include <filesystem>
#include <string>

namespace vorquel::availability {

// true when path is a regular file, or was missing and is now created empty
// with mode 0600. createFolder: missing folders on the way are created 0700
// (the default cache's folder); otherwise the folder must exist. An existing
// file keeps its mode. false and a message saying what to do otherwise.
bool PrepareCacheFile(const std::string& path, bool createFolder, std::string* error);

}  // namespace vorquel::availability
