// Small pieces shared by the live-mode tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "availability/whois_wording.h"

namespace vorquel::availability::testing {

// The bundled server table, read once.
inline const WhoisDirectory& BundledDirectory() {
    static const WhoisDirectory directory = [] {
        WhoisDirectory d;
        std::string error;
        EXPECT_TRUE(LoadWhoisDirectory(DefaultWhoisServersFile(), &d, &error)) << error;
        return d;
    }();
    return directory;
}

// A cache file name of this process in the temporary folder, removed with its
// SQLite journal files before use and at the end of the test.
class TempCacheFile {
  public:
    explicit TempCacheFile(const std::string& stem)
        : path_((std::filesystem::temp_directory_path() /
                 (stem + "." + std::to_string(getpid()) + ".db"))
                    .string()) {
        Remove();
    }
    ~TempCacheFile() { Remove(); }
    TempCacheFile(const TempCacheFile&) = delete;
    TempCacheFile& operator=(const TempCacheFile&) = delete;

    const std::string& Path() const { return path_; }

  private:
    void Remove() {
        for (const char* extra : {"", "-wal", "-shm"}) {
            std::filesystem::remove(path_ + extra);
        }
    }
    std::string path_;
};

}  // namespace vorquel::availability::testing
