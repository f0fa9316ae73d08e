// The programs find their data beside themselves, as laid out in the build tree
// and in an installation, never through a source-tree path.
#include "runtime/data_files.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace vorquel {
namespace {

TEST(DataFiles, BundledFilesAreFoundInTheShareFolderBesideTheExecutable) {
    fs::path expectedFolder = (ExecutableDir() / ".." / "share" / "vorquel").lexically_normal();
    for (const char* name : {"sample-registry.txt", "whois-servers.conf", "pinyin-syllables.txt"}) {
        fs::path found = FindDataFile(name);
        EXPECT_EQ(found.parent_path(), expectedFolder) << name;
        EXPECT_TRUE(fs::is_regular_file(found)) << found;
    }
}

TEST(DataFiles, AMissingFileNamesThePlaceItWasFirstLookedFor) {
    fs::path found = FindDataFile("no-such-file.conf");
    EXPECT_FALSE(fs::exists(found));
    EXPECT_EQ(
        found,
        (ExecutableDir() / ".." / "share" / "vorquel" / "no-such-file.conf").lexically_normal());
}

TEST(DataFiles, ProgramsAreFoundInTheBinFolderOfTheTree) {
    // The test programs live in build/tests; the programs in build/bin.
    fs::path checkd = FindProgram("vorquel-checkd");
    ASSERT_FALSE(checkd.empty());
    EXPECT_EQ(checkd.filename(), "vorquel-checkd");
    EXPECT_TRUE(FindProgram("no-such-program").empty());
}

}  // namespace
}  // namespace vorquel
