// vorquel-check run as a program on a sample registry of the test's own
// (--offline): every output format parsed back, exit codes, pipes, and the
// progress line on a pseudo-terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "tests/cli/check_process.h"

namespace vorquel::cli::testing {
namespace {

// 中文 in UTF-8 and in GBK.
const std::string kChinese = "\xE4\xB8\xAD\xE6\x96\x87";
const std::string kChineseGbk = "\xD6\xD0\xCE\xC4";

// The registry of this test world: these are taken, every other valid domain is free.
const char kRegistry[] =
    "# taken in this test world\n"
    "abc.com\n"
    "google.com\n"
    "\xE4\xB8\xAD\xE6\x96\x87.com\n";

struct Expected {
    std::string domain;
    std::string verdict;
    std::string source;
};

// The list below checked under --tld com,net.
const std::vector<Expected>& ExpectedRows() {
    static const std::vector<Expected> rows = {
        {"abc.com", "taken", "offline"},        {"abc.net", "free", "offline"},
        {"google.com", "taken", "offline"},     {kChinese + ".com", "taken", "offline"},
        {kChinese + ".net", "free", "offline"}, {"a,\"b.com", "invalid", "none"},
        {"zz-top.net", "free", "offline"},
    };
    return rows;
}
const std::string kList =
    "abc\n# a comment\n\ngoogle.com\n" + kChinese + "\na,\"b.com\nzz-top.net\n";

class CheckProgram : public ::testing::Test {
  protected:
    // .com and .net unless the test names its own suffixes (a second --tld
    // would add to these, not replace them).
    std::vector<std::string> Offline(std::vector<std::string> more) const {
        std::vector<std::string> args = {"--offline", registry_};
        if (std::find(more.begin(), more.end(), "--tld") == more.end()) {
            args.insert(args.end(), {"--tld", "com,net"});
        }
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    TempFolder folder_;
    std::string registry_ = folder_.Write("registry.txt", kRegistry);
};

// RFC 4180: fields separated by commas, records by CRLF; a quoted field may
// hold commas, CRLF and doubled quotes.
std::vector<std::vector<std::string>> ReadCsv(const std::string& text) {
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record;
    std::string field;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"' && field.empty()) {
            quoted = true;
        } else if (c == ',') {
            record.push_back(std::move(field));
            field.clear();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            record.push_back(std::move(field));
            field.clear();
            records.push_back(std::move(record));
            record.clear();
            ++i;
        } else {
            EXPECT_NE(c, '"') << "a quote inside an unquoted field at " << i;
            EXPECT_NE(c, '\n') << "a bare LF ends no record at " << i;
            field += c;
        }
    }
    EXPECT_TRUE(field.empty() && record.empty()) << "the last record has no CRLF";
    return records;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

void ExpectRows(const std::vector<Expected>& got) {
    ASSERT_EQ(got.size(), ExpectedRows().size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].domain, ExpectedRows()[i].domain) << i;
        EXPECT_EQ(got[i].verdict, ExpectedRows()[i].verdict) << got[i].domain;
        EXPECT_EQ(got[i].source, ExpectedRows()[i].source) << got[i].domain;
    }
}

// The run exits 2 because the invalid name a,"b.com is bad input, yet every row is still printed.
// Record 0 is the header, so data rows start at 1 and records[i] matches ExpectedRows()[i - 1].
TEST_F(CheckProgram, CsvHasAHeaderAndReadsBackWithAnRfc4180Reader) {
    CheckExit run = RunCheck({Offline({"--format", "csv", "-f", folder_.Write("l.txt", kList)})});
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.code, 2) << "an invalid name is bad input; " << run.err;
    std::vector<std::vector<std::string>> records = ReadCsv(run.out);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0],
              (std::vector<std::string>{"domain", "ascii", "verdict", "source", "reason"}));
    std::vector<Expected> got;
    for (std::size_t i = 1; i < records.size(); ++i) {
        ASSERT_EQ(records[i].size(), 5u) << i;
        // Columns 0, 2 and 3 are domain, verdict and source; the ascii and reason columns are
        // checked only by the two expectations after ExpectRows.
        got.push_back({records[i][0], records[i][2], records[i][3]});
    }
    ExpectRows(got);
    // Record 5 is the fourth data row, kChinese + ".net", so its ascii column must hold the
    // A-label.
    EXPECT_EQ(records[5][1], "xn--fiq228c.net") << "the A-label asked";
    // Record 6 is the a,"b.com row, which only reads back as one field if the program quoted it
    // and doubled its quote.
    EXPECT_FALSE(records[6][4].empty()) << "an invalid name says why";
}

TEST_F(CheckProgram, JsonIsOneArray) {
    // No -f and no names here: the list goes in through the setup's second member instead.
    CheckExit run = RunCheck({Offline({"--format", "json"}), kList});
    ASSERT_TRUE(run.exited) << run.err;
    // parse throws unless the whole output is exactly one JSON document, so anything printed after
    // the array fails the test.
    nlohmann::json all = nlohmann::json::parse(run.out);
    ASSERT_TRUE(all.is_array());
    std::vector<Expected> got;
    for (const nlohmann::json& row : all) {
        // at() throws on a missing key, and converting the value to std::string throws if it is
        // not a string.
        got.push_back({row.at("domain"), row.at("verdict"), row.at("source")});
        EXPECT_TRUE(row.at("reason").is_string());
    }
    ExpectRows(got);
}

TEST_F(CheckProgram, JsonLinesHoldOneObjectEach) {
    CheckExit run = RunCheck({Offline({"--format", "jsonl"}), kList});
    ASSERT_TRUE(run.exited) << run.err;
    std::vector<Expected> got;
    // Lines drops only the final empty piece, so a blank line in the middle would reach parse and
    // throw.
    for (const std::string& line : Lines(run.out)) {
        nlohmann::json row = nlohmann::json::parse(line);
        got.push_back({row.at("domain"), row.at("verdict"), row.at("source")});
    }
    ExpectRows(got);
}

TEST_F(CheckProgram, TextIsTabSeparatedAndTheDefaultInAPipe) {
    // No --format is given, so this checks the default chosen when standard output is a pipe.
    CheckExit run = RunCheck({Offline({}), kList});
    ASSERT_TRUE(run.exited) << run.err;
    std::vector<Expected> got;
    for (const std::string& line : Lines(run.out)) {
        std::vector<std::string> fields;
        std::size_t start = 0;
        // Each tab closes one field; the text after the last tab becomes the fourth field (the
        // reason) at the next step, and a line with no tab gives a single field.
        for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos;
             start = tab + 1) {
            fields.push_back(line.substr(start, tab - start));
        }
        fields.push_back(line.substr(start));
        ASSERT_EQ(fields.size(), 4u) << line;
        got.push_back({fields[0], fields[1], fields[2]});
    }
    ExpectRows(got);
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << "no colour in a pipe";
}

TEST_F(CheckProgram, FreeInAPipeGivesOnlyTheFreeDomains) {
    // With --free in a pipe, only the domain column of the free rows is printed, in list order.
    CheckExit run = RunCheck({Offline({"--free"}), kList});
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.out, "abc.net\n" + kChinese + ".net\nzz-top.net\n");
    CheckExit csv = RunCheck({Offline({"--free", "--format", "csv"}), kList});
    // The same filter applies to CSV, which still begins with its header.
    EXPECT_EQ(ReadCsv(csv.out).size(), 4u) << "the header and the three free domains";
}

TEST_F(CheckProgram, GbkWordListIsReadAsGbk) {
    // ASCII bytes read the same in both encodings, so the whole file is valid GBK and counts as
    // one encoding.
    std::string list = kChineseGbk + "\r\nabc\r\n";
    std::string path = folder_.Write("gbk.txt", list);
    // Naming --tld here stops Offline from adding com,net, so each bare name gives one .com row.
    CheckExit run = RunCheck({Offline({"--tld", "com", "-f", path})});
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.out,
              kChinese + ".com\ttaken\toffline\tlisted\nabc.com\ttaken\toffline\tlisted\n");
    EXPECT_EQ(run.err.find(path + ":"), std::string::npos) << "a list in one encoding is not named";
    // Every line is decoded and every name decided, so the run exits 0.
    EXPECT_EQ(run.code, 0);
}

// Each line decoded on its own: one Latin-1 line neither turns 北京 into
// something nobody typed nor hides the GBK line; the list is named on
// standard error with the count of each, and the skipped line makes it exit 2.
// Lines may end in CR alone.
TEST_F(CheckProgram, MixedEncodingListIsReadLineByLineAndNamed) {
    const std::string beijing = "\xE5\x8C\x97\xE4\xBA\xAC";
    // Four lines with three different endings: beijing ends in CR, the Latin-1 line in CR, the GBK
    // line in CRLF and abc in LF. beijing and abc make the two UTF-8 lines, and the Latin-1 line
    // yields no row.
    std::string list = beijing + "\rcaf\xE9\r" + kChineseGbk + "\r\nabc\n";
    std::string path = folder_.Write("mixed.txt", list);
    CheckExit run = RunCheck({Offline({"--tld", "com", "-f", path})});
    ASSERT_TRUE(run.exited) << run.err;
    // beijing is absent from kRegistry and so is free, while the GBK line still decodes to the
    // listed kChinese name.
    EXPECT_EQ(run.out, beijing + ".com\tfree\toffline\tnot listed\n" + kChinese +
                           ".com\ttaken\toffline\tlisted\nabc.com\ttaken\toffline\tlisted\n");
    EXPECT_NE(
        run.err.find(path + ": 2 lines UTF-8, 1 line GBK, 1 line skipped (neither UTF-8 nor GBK)"),
        std::string::npos)
        << run.err;
    EXPECT_EQ(run.code, 2);
}

// The one name rule as the rows show it: the name as checked, or why it is not.
TEST_F(CheckProgram, RowsShowTheNameAsCheckedOrWhyItIsNot) {
    // Each pair maps one command-line argument to the exact text row expected for it. The rows
    // show full-width forms folded, upper case lowered and surrounding whitespace trimmed before
    // the check. In the last case, 61 characters fit the label limit as written but not once the
    // name is encoded as an A-label.
    const std::vector<std::pair<std::string, std::string>> rows = {
        // argument -> row
        {"\xEF\xBC\xA1\xEF\xBC\xA2\xEF\xBC\xA3\xE3\x80\x82\xEF\xBD\x83\xEF\xBD\x8F\xEF\xBD\x8D",
         "abc.com\ttaken\toffline\tlisted"},  // ＡＢＣ。ｃｏｍ
        {"M\xC3\x9CNCHEN.net", "m\xC3\xBCnchen.net\tfree\toffline\tnot listed"},
        {"  zz-top.net\t", "zz-top.net\tfree\toffline\tnot listed"},
        {"xn--e28h.com", "xn--e28h.com\tinvalid\tnone\tdisallowed character"},
        {"\xD0\xB0"
         "bc.com",
         "\xD0\xB0"
         "bc.com\tinvalid\tnone\tmixed scripts"},
        {".com", ".com\tinvalid\tnone\tempty name"},
        {std::string(60, 'x') + "\xC3\xBC.com",
         std::string(60, 'x') +
             "\xC3\xBC.com\tinvalid\tnone\ttoo long as an A-label (over 63 bytes)"},
    };
    // All the arguments go to a single run, and the output rows must come back in argument order.
    std::vector<std::string> args;
    for (const auto& row : rows) {
        args.push_back(row.first);
    }
    CheckExit run = RunCheck({Offline(args)});
    ASSERT_TRUE(run.exited) << run.err;
    std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), rows.size()) << run.out;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(lines[i], rows[i].second);
    }
    // Invalid rows make the run exit 2, even though the valid names were decided.
    EXPECT_EQ(run.code, 2);
}

// One command line with the exit code and output it must produce; label doubles as the generated
// test name.
struct ExitCase {
    const char* label;
    std::vector<std::string> args;  // after the offline registry
    int code;
    // The empty string needs no special case, because find("") returns 0 on any text, so the
    // stderr check always passes.
    const char* errorMentions;  // on stderr, or "" for nothing to say
    // Compared with whether standard output is non-empty at all, not with its content.
    bool printsRows;
};

class ExitCodeTest : public CheckProgram, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ExitCodeTest, SaysHowTheRunWent) {
    const ExitCase& c = GetParam();
    // Built without Offline, so no --tld is added; a case that names none runs on the program's
    // own default suffixes.
    std::vector<std::string> args = {"--offline", registry_};
    args.insert(args.end(), c.args.begin(), c.args.end());
    CheckExit run = RunCheck({args});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.code, c.code) << run.out << run.err;
    EXPECT_NE(run.err.find(c.errorMentions), std::string::npos) << run.err;
    EXPECT_EQ(!run.out.empty(), c.printsRows) << run.out;
}

// The codes pinned here: 0 when every name is decided and for --help, 1 only for
// PrivateSuffixUnasked, and 2 for invalid or unknown names, unreadable inputs and usage errors.
// The usage errors print no rows at all.
INSTANTIATE_TEST_SUITE_P(
    Runs, ExitCodeTest,
    ::testing::Values(
        ExitCase{"AllDecided", {"abc", "x.cn"}, 0, "", true},
        ExitCase{"InvalidNameAmongValid", {"abc.com", "a_b.com"}, 2, "", true},
        ExitCase{"UnknownSuffix", {"abc.notatld"}, 2, "", true},
        ExitCase{"PrivateSuffixUnasked", {"abc.us.com"}, 1, "", true},
        ExitCase{
            "UnreadableFile", {"-f", "/nonexistent/words.txt"}, 2, "/nonexistent/words.txt", false},
        ExitCase{"FolderAsFile", {"-f", "/"}, 2, "cannot read /", false},
        ExitCase{"UnknownOption", {"--bogus", "abc"}, 2, "--bogus", false},
        ExitCase{"BadTld", {"--tld", "us.com", "abc"}, 2, "us.com is not a registry suffix", false},
        ExitCase{"AllWithoutSources", {"--tld", "all", "abc"}, 2, "--tld all", false},
        ExitCase{"OptionGivenTwice",
                 {"--format", "csv", "abc", "--format", "json"},
                 2,
                 "--format 'csv' and --format 'json'",
                 false},
        ExitCase{"OptionsContradicting",
                 {"--no-cache", "--cache", "x.db", "abc"},
                 2,
                 "--no-cache and --cache 'x.db'",
                 false},
        ExitCase{"Help", {"--help"}, 0, "", true}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(CheckProgram, MissingRegistryFileIsBadInput) {
    // The registry path points into the temporary folder but was never written, so the file does
    // not exist.
    CheckExit run = RunCheck({{"--offline", folder_.Path() + "/none.txt", "abc"}});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.code, 2);
    EXPECT_NE(run.err.find("none.txt"), std::string::npos) << run.err;
}

// The progress line: on standard error when it is a terminal and the list is
// longer than the screen; never elsewhere.
struct ProgressCase {
    const char* label;
    bool terminal;
    bool errorToPipe;
    // Screen height of the pseudo-terminal; the line is expected only when names exceeds it.
    unsigned short rows;
    int names;
    // Whether the progress line should appear anywhere in the captured output.
    bool shown;
};

class ProgressTest : public CheckProgram, public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(ProgressTest, ShownOnlyOnATerminalForALongList) {
    const ProgressCase& c = GetParam();
    // Only .net is asked, so each name gives one row; name0 to nameN are not in kRegistry, so
    // every row is free and the run exits 0.
    std::vector<std::string> args = {"--offline", registry_, "--tld", "net"};
    for (int i = 0; i < c.names; ++i) {
        args.push_back("name" + std::to_string(i));
    }
    CheckSetup setup{args};
    setup.terminal = c.terminal;
    setup.errorToPipe = c.errorToPipe;
    setup.rows = c.rows;
    CheckExit run = RunCheck(setup);
    ASSERT_TRUE(run.exited) << run.out << run.err;
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    // The progress line ends in the total, e.g. "/15 done" for 15 names; rfind locates its last
    // drawing.
    std::string total = "/" + std::to_string(c.names) + " done";
    // Both streams are searched together, since on a terminal the line may land in either capture.
    std::string screen = run.out + run.err;
    std::size_t last = screen.rfind(total);
    EXPECT_EQ(last != std::string::npos, c.shown) << screen;
    if (c.shown) {
        // Drawn in place, and erased once the run is over.
        std::size_t start = screen.rfind('\r', last);
        ASSERT_NE(start, std::string::npos) << screen;
        // The text between that carriage return and the total must be digits only, e.g. "\r15/15
        // done" leaves "15".
        std::string count = screen.substr(start + 1, last - start - 1);
        EXPECT_TRUE(!count.empty() && std::all_of(count.begin(), count.end(), ::isdigit))
            << "the line starts at the left edge: " << count;
        // Erasing is a carriage return followed by the clear-to-end-of-line sequence, written
        // after the last drawing.
        EXPECT_NE(screen.find("\r\x1b[K", last), std::string::npos) << "erased at the end";
        EXPECT_NE(screen.find("name" + std::to_string(c.names - 1) + ".net"), std::string::npos);
    }
    // This holds in every case, so when the line is shown, its carriage returns sit in run.out and
    // not in run.err as captured.
    EXPECT_EQ(run.err.find('\r'), std::string::npos) << "nothing drawn on a pipe";
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ProgressTest,
    ::testing::Values(ProgressCase{"LongListOnTerminal", true, false, 10, 15, true},
                      ProgressCase{"ListFitsTheScreen", true, false, 40, 15, false},
                      ProgressCase{"StandardErrorOnAPipe", true, true, 10, 15, false},
                      ProgressCase{"AllPipes", false, false, 10, 15, false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(CheckProgram, TerminalGetsATableWithFreeDomainsHighlightedUnlessNoColor) {
    std::vector<std::string> args = {"--offline", registry_, "--tld", "com,net", "abc"};
    CheckSetup setup{args};
    setup.terminal = true;
    setup.rows = 40;
    // abc under com,net gives one taken row, abc.com, and one free row, abc.net, on a 40-row
    // terminal.
    CheckExit run = RunCheck(setup);
    ASSERT_TRUE(run.exited);
    EXPECT_NE(run.out.find("DOMAIN"), std::string::npos) << run.out;
    std::size_t highlight = run.out.find("\x1b[1;32m");
    ASSERT_NE(highlight, std::string::npos) << run.out;
    // The escape sequence is 7 bytes long, so the free domain must start right after it.
    EXPECT_EQ(run.out.find("abc.net", highlight), highlight + 7)
        << "the free row is the highlighted one";
    // Searching past the first highlight checks that the single free row is the only one
    // highlighted.
    EXPECT_EQ(run.out.find("\x1b[1;32m", highlight + 1), std::string::npos);

    // The same setup stays on the terminal; only NO_COLOR is added, and it must remove every
    // escape byte while keeping the rows.
    setup.env = {{"NO_COLOR", "1"}};
    CheckExit plain = RunCheck(setup);
    EXPECT_NE(plain.out.find("abc.net"), std::string::npos) << plain.out;
    EXPECT_EQ(plain.out.find('\x1b'), std::string::npos) << plain.out;
}

}  // namespace
}  // namespace vorquel::cli::testing
