/*
 * Finds data files and sibling programs, first relative to the running executable and then in the
 * configured install folders. When the executable's folder cannot be told, only the install
 * folders are tried.
 */
#include "runtime/data_files.h"

#include <unistd.h>

#include <system_error>

#ifndef VORQUEL_INSTALL_DATADIR
#error "VORQUEL_INSTALL_DATADIR must name the installed data folder"
#endif
#ifndef VORQUEL_INSTALL_BINDIR
#error "VORQUEL_INSTALL_BINDIR must name the installed program folder"
#endif

namespace vorquel {

namespace fs = std::filesystem;

fs::path ExecutableDir() {
    std::error_code ec;
    // Reads the kernel's link to the running binary; any error gives an empty path, which callers
    // treat as unknown.
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : self.parent_path();
}

fs::path FindDataFile(std::string_view name) {
    fs::path here = ExecutableDir();
    fs::path besideExecutable =
        here.empty() ? fs::path() : here / ".." / "share" / "vorquel" / name;
    fs::path installed = fs::path(VORQUEL_INSTALL_DATADIR) / name;
    std::error_code ec;
    for (const fs::path& candidate : {besideExecutable, installed}) {
        // With an error code, a missing or unreadable candidate counts as absent instead of
        // throwing.
        if (!candidate.empty() && fs::is_regular_file(candidate, ec)) {
            return candidate.lexically_normal();
        }
    }
    return (besideExecutable.empty() ? installed : besideExecutable).lexically_normal();
}

fs::path FindProgram(std::string_view name) {
    fs::path here = ExecutableDir();
    std::error_code ec;
    for (const fs::path& folder : {here, here.empty() ? fs::path() : here / ".." / "bin",
                                   fs::path(VORQUEL_INSTALL_BINDIR)}) {
        if (folder.empty()) {
            continue;
        }
        fs::path candidate = folder / name;
        // The file must also be executable by this process; a file of that name that is not is
        // passed over.
        if (fs::is_regular_file(candidate, ec) && access(candidate.c_str(), X_OK) == 0) {
            return candidate.lexically_normal();
        }
    }
    return {};
}

}  // namespace vorquel
