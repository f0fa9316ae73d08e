// The pacing table's lines and the file of learned rates.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "availability/pacing/learned_rates.h"
#include "availability/pacing/pacing_table.h"

namespace vorquel::availability {
namespace {

struct LineCase {
    const char* label;
    const char* text;
    bool ok;
};

void PrintTo(const LineCase& c, std::ostream* out) {
    *out << c.label;
}

class PacingTableLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(PacingTableLines, AreReadOrRefusedWithTheirLine) {
    const LineCase& c = GetParam();
    std::string error;
    std::optional<PacingTable> table = PacingTable::Parse(c.text, &error);
    EXPECT_EQ(table.has_value(), c.ok) << error;
    if (!c.ok) {
        EXPECT_NE(error.find("line 2"), std::string::npos) << error;
    }
}

// A "-" start rate is accepted on the whois:* line but refused on rdap:*; a key needs a protocol
// prefix and five words; a start under the least rate, a least rate over the most, a zero rate, a
// fractional in-flight count or a word that is not a number are each refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, PacingTableLines,
    ::testing::Values(LineCase{"Good", "# comment\nrdap:a.example 2 0.05 500 32  # why\n", true},
                      LineCase{"WhoisFromTheServerTable", "\nwhois:* - 0.02 100 4\n", true},
                      LineCase{"RdapStartLeftToATable", "\nrdap:* - 0.02 100 4\n", false},
                      LineCase{"NoProtocol", "\nwhois.cnnic.cn 1 0.02 100 4\n", false},
                      LineCase{"TooFewWords", "\nrdap:a.example 2 0.05 500\n", false},
                      LineCase{"StartUnderLeast", "\nrdap:a.example 0.01 0.05 500 4\n", false},
                      LineCase{"LeastOverMost", "\nrdap:a.example 2 600 500 4\n", false},
                      LineCase{"ZeroRate", "\nrdap:a.example 0 0 500 4\n", false},
                      LineCase{"PartInFlight", "\nrdap:a.example 2 0.05 500 1.5\n", false},
                      LineCase{"NotANumber", "\nrdap:a.example 2x 0.05 500 4\n", false}),
    [](const auto& info) { return std::string(info.param.label); });

// An exact key line wins over its protocol's "*" line, which covers every other server of that
// protocol; where the table gives "-" as the start, the second argument of LimitsFor supplies it,
// as 5.0 does for the WHOIS server below.
TEST(PacingTable, AServerTakesItsOwnLineElseItsProtocolsDefault) {
    std::string error;
    std::optional<PacingTable> table = PacingTable::Parse(
        "rdap:* 2 0.05 500 32\nwhois:* - 0.02 100 4\nrdap:fast.example 5 0.1 400 16\n", &error);
    ASSERT_TRUE(table) << error;
    EXPECT_EQ(table->LimitsFor("rdap:fast.example"), (PacingLimits{5, 0.1, 400, 16}));
    EXPECT_EQ(table->LimitsFor("rdap:other.example"), (PacingLimits{2, 0.05, 500, 32}));
    // A WHOIS server starts at its interval from the server table.
    EXPECT_EQ(table->LimitsFor("whois:whois.example", 5.0), (PacingLimits{5, 0.02, 100, 4}));
}

TEST(PacingTable, TheBundledFileReadsAndLetsTenTimesTheLargestAllowanceBeReached) {
    std::string error;
    // Load reads the file DefaultFile names, and the test stops with the parse error if it is
    // refused.
    std::optional<PacingTable> table = PacingTable::Load(PacingTable::DefaultFile(), &error);
    ASSERT_TRUE(table) << error;
    // Verisign's RDAP is thought to take some forty queries a second: the
    // bound is a safety limit well above, not a guess at it.
    EXPECT_GE(table->LimitsFor("rdap:rdap.verisign.com").maxRate, 400);
    // And as many in flight as that takes, answers 200 ms late.
    EXPECT_GE(table->LimitsFor("rdap:rdap.verisign.com").maxInFlight, 400 * 0.2);
    // A low start keeps a cold run at no more than a quarter of the forty a second expected, so
    // the rule climbs up to the allowance instead of starting past it.
    EXPECT_LE(table->LimitsFor("rdap:rdap.verisign.com").startRate, 10);
    EXPECT_GE(table->LimitsFor("whois:whois.cnnic.cn").maxRate, 20);
}

// Each test gets a folder under the temp directory named by process id, removed before and after,
// so files left by an earlier run cannot change what Load sees.
class LearnedRatesFile : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("vorquel-rates-" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::filesystem::path folder_;
};

// The folder does not exist yet, so the first save must create it; the second save must add its
// key to the file instead of replacing it, and the file and its folder must be readable by their
// owner only.
TEST_F(LearnedRatesFile, KeepsTheRatesPrivatelyAndAddsToWhatIsThere) {
    const std::string path = (folder_ / "cache" / "registry-rates.tsv").string();
    ASSERT_TRUE(SaveLearnedRates(path, {{"rdap:rdap.verisign.com", 37.5}}));
    ASSERT_TRUE(SaveLearnedRates(path, {{"whois:whois.cnnic.cn", 1.9}}));
    EXPECT_EQ(LoadLearnedRates(path),
              (LearnedRates{{"rdap:rdap.verisign.com", 37.5}, {"whois:whois.cnnic.cn", 1.9}}));
    // Masking with 0777 drops the file-type bits so only permission bits are compared.
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((folder_ / "cache").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A missing file loads as empty rather than failing; of the written lines only the tab-separated
// one with a finite positive rate survives, while the header, a word for a rate, a negative rate,
// an empty key, a space instead of a tab and inf are skipped.
TEST_F(LearnedRatesFile, DamagedLinesAreSkippedAndAMissingFileIsEmpty) {
    EXPECT_TRUE(LoadLearnedRates((folder_ / "none.tsv").string()).empty());
    // The folder is made first because ofstream does not create directories.
    std::filesystem::create_directories(folder_);
    const std::string path = (folder_ / "rates.tsv").string();
    std::ofstream(path) << "# header\nrdap:a.example\t12.5\nrdap:b.example\tfast\n"
                           "rdap:c.example\t-3\n\t4\nrdap:d.example 7\nrdap:e.example\tinf\n";
    EXPECT_EQ(LoadLearnedRates(path), (LearnedRates{{"rdap:a.example", 12.5}}));
}

}  // namespace
}  // namespace vorquel::availability
