// Where the programs find their data files (the sample registry, the WHOIS
// server table, the RDAP bootstrap file, the registries' pacing) and their
// sibling programs.
//
// No source-tree path is compiled in: a build tree and an installed copy are
// laid out alike, so the same look-up serves both.
//   build/bin/vorquel-checkd       build/share/vorquel/whois-servers.conf
//   PREFIX/bin/vorquel-checkd      PREFIX/share/vorquel/whois-servers.conf
#pragma once

#include <filesystem>
#include <string_view>

namespace vorquel {

// The folder of the running executable ("" when it cannot be told).
std::filesystem::path ExecutableDir();

// The data file of that name: first beside the executable (../share/vorquel/NAME,
// which covers the build tree, the test programs under build/tests and a moved
// installation), then in the install prefix the program was configured for.
// When it is in neither, the first candidate, so that an error names a real place.
std::filesystem::path FindDataFile(std::string_view name);

// A program of this project (vorquel-checkd): beside the running executable, then
// ../bin (for the test programs), then the install prefix's bin folder.
// "" when none exists.
std::filesystem::path FindProgram(std::string_view name);

}  // namespace vorquel
