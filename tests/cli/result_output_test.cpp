// Rows in input order whatever order they are decided in, and how each
// format writes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "cli/progress_line.h"
#include "cli/result_board.h"
#include "cli/result_stream.h"
#include "cli/result_writer.h"
#include "cli/terminal_text.h"

namespace vorquel::cli {
namespace {

using availability::Decision;
using availability::Layer;
using availability::Verdict;

// Every decision comes from the Whois layer, which is why the rows below report the source
// "whois". The reason is chosen to fit the verdict: NotFound for free, Registered otherwise.
Decision Decided(std::size_t index, Verdict verdict, std::string ascii) {
    Decision d;
    d.index = index;
    d.asciiDomain = std::move(ascii);
    d.evidence.verdict = verdict;
    d.evidence.layer = Layer::Whois;
    d.evidence.reason = verdict == Verdict::Free ? availability::Reason::NotFound
                                                 : availability::Reason::Registered;
    return d;
}

// Soon gives a five-second deadline for TakeReady calls that are expected to return rows. Now
// gives a deadline already reached, for calls that must return at once with whatever is ready.
std::chrono::steady_clock::time_point Soon() {
    return std::chrono::steady_clock::now() + std::chrono::seconds(5);
}

std::chrono::steady_clock::time_point Now() {
    return std::chrono::steady_clock::now();
}

// Expanding "abc" under three suffixes gives rows 0 to 2, each with its own query.
TEST(ResultBoard, GivesRowsInInputOrderAsSoonAsThePrefixIsDecided) {
    std::vector<DomainRow> rows = ExpandNames({{"abc", {}}}, {".com", ".net", ".org"});
    ResultBoard board(rows);
    ASSERT_EQ(board.Queries().size(), 3u);
    board.OnDecided(Decided(2, Verdict::Taken, "abc.org"));
    board.OnDecided(Decided(1, Verdict::Free, "abc.net"));
    // Rows 1 and 2 are decided but held back, because output goes in input order and row 0 is
    // still open. The counters below already include them.
    EXPECT_TRUE(board.TakeReady(Now()).empty()) << "the first row is not decided yet";
    EXPECT_EQ(board.Decided(), 2u);
    EXPECT_EQ(board.FreeSoFar(), 1u);
    board.OnDecided(Decided(0, Verdict::Taken, "abc.com"));
    // Once row 0 is decided, the whole prefix of three rows comes out at once, in input order.
    std::vector<RowResult> ready = board.TakeReady(Soon());
    ASSERT_EQ(ready.size(), 3u);
    EXPECT_EQ(ready[0].domain, "abc.com");
    EXPECT_EQ(ready[1].domain, "abc.net");
    EXPECT_EQ(ready[1].outcome, Outcome::Free);
    EXPECT_EQ(ready[1].source, "whois");
    EXPECT_EQ(ready[2].domain, "abc.org");
    EXPECT_TRUE(board.AllTaken());
}

TEST(ResultBoard, InvalidRowsAreReadyAtOnceAndNeverAsked) {
    // Two names under one suffix give two rows, but only abc.com yields a query. The a_b.com row
    // needs no decision, so a deadline of now already returns it.
    ResultBoard board(ExpandNames({{"a_b.com", {}}, {"abc.com", {}}}, {".com"}));
    ASSERT_EQ(board.Queries().size(), 1u);
    EXPECT_EQ(board.Queries()[0].name, "abc");
    std::vector<RowResult> ready = board.TakeReady(Now());
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0].outcome, Outcome::Invalid);
    EXPECT_FALSE(ready[0].reason.empty());
}

TEST(ResultBoard, OneQueryAnswersEveryRowOfTheSameDomain) {
    // abc.com and ABC.com need only one query between them, so there are two queries for three
    // rows. Decision indices here are query indices: abc.com is 0 and x.net is 1.
    ResultBoard board(ExpandNames({{"abc.com", {}}, {"x.net", {}}, {"ABC.com", {}}}, {".com"}));
    ASSERT_EQ(board.Queries().size(), 2u);
    board.OnDecided(Decided(0, Verdict::Free, "abc.com"));
    board.OnDecided(Decided(1, Verdict::Taken, "x.net"));
    std::vector<RowResult> ready = board.TakeReady(Soon());
    ASSERT_EQ(ready.size(), 3u);
    // Row 2 is answered by query 0 and keeps its own spelling of the domain.
    EXPECT_EQ(ready[2].domain, "ABC.com");
    EXPECT_EQ(ready[2].outcome, Outcome::Free);
}

// Pushes every row and gives the queries the engine is asked, in index order.
std::vector<availability::DomainQuery> PushAll(ResultStream& board,
                                               const std::vector<DomainRow>& rows) {
    std::vector<availability::DomainQuery> queries;
    for (const DomainRow& row : rows) {
        // Push gives a query only for a row that needs a new one. Invalid rows, unasked rows and
        // rows that share an undecided domain give none.
        if (std::optional<availability::DomainQuery> q = board.Push(row)) {
            queries.push_back(*q);
        }
    }
    // EndOfInput follows the last push, so the stream's row count is final before any checks are
    // made.
    board.EndOfInput();
    return queries;
}

TEST(ResultStream, GivesRowsInInputOrderAsSoonAsThePrefixIsDecided) {
    ResultStream board;
    std::vector<availability::DomainQuery> queries =
        PushAll(board, ExpandNames({{"abc", {}}}, {".com", ".net", ".org"}));
    ASSERT_EQ(queries.size(), 3u);
    board.OnDecided(Decided(2, Verdict::Taken, "abc.org"));
    board.OnDecided(Decided(1, Verdict::Free, "abc.net"));
    EXPECT_TRUE(board.TakeReady(Now()).empty()) << "the first row is not decided yet";
    EXPECT_EQ(board.Decided(), 2u);
    EXPECT_EQ(board.FreeSoFar(), 1u);
    // The stream reports AllTaken only after every row has been decided and taken out; here row 0
    // is still open.
    EXPECT_FALSE(board.AllTaken());
    board.OnDecided(Decided(0, Verdict::Taken, "abc.com"));
    std::vector<RowResult> ready = board.TakeReady(Soon());
    ASSERT_EQ(ready.size(), 3u);
    EXPECT_EQ(ready[0].domain, "abc.com");
    EXPECT_EQ(ready[1].domain, "abc.net");
    EXPECT_EQ(ready[1].outcome, Outcome::Free);
    EXPECT_EQ(ready[1].source, "whois");
    EXPECT_EQ(ready[2].domain, "abc.org");
    EXPECT_TRUE(board.AllTaken());
}

TEST(ResultStream, InDecisionOrderEachRowIsReadyAsSoonAsItIsDecided) {
    // In ResultOrder::Done, a row is released as soon as it is decided, without waiting for the
    // rows before it.
    ResultStream board(ResultOrder::Done);
    PushAll(board, ExpandNames({{"abc", {}}}, {".com", ".net", ".org"}));
    board.OnDecided(Decided(2, Verdict::Taken, "abc.org"));
    const auto asked = Now();
    std::vector<RowResult> ready = board.TakeReady(Soon());
    // Gathering more rows lasts a moment, not until the output's wait ends.
    EXPECT_LT(Now() - asked, std::chrono::seconds(1));
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0].domain, "abc.org");
    // Rows 0 and 1 are decided in that order and come out in that order in the next batch.
    board.OnDecided(Decided(0, Verdict::Free, "abc.com"));
    board.OnDecided(Decided(1, Verdict::Taken, "abc.net"));
    ready = board.TakeReady(Soon());
    ASSERT_EQ(ready.size(), 2u);
    EXPECT_EQ(ready[0].domain, "abc.com");
    EXPECT_EQ(ready[1].domain, "abc.net");
    EXPECT_TRUE(board.AllTaken());
}

// Rows never asked: an invalid name, and a name under a private suffix
// (unknown, as its parent registry cannot answer for it). Each is ready at
// once, in its place, and makes no query.
TEST(ResultStream, UnaskedRowsAreReadyAtOnceInTheirPlaceAndNeverAsked) {
    ResultStream board;
    // Of the three rows, only abc.com makes a query. a_b.com is invalid, and abc.us.com lies under
    // a private suffix.
    std::vector<availability::DomainQuery> queries = PushAll(
        board, ExpandNames({{"a_b.com", {}}, {"abc.us.com", {}}, {"abc.com", {}}}, {".com"}));
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0].name, "abc");
    EXPECT_EQ(queries[0].suffix, ".com");
    // A deadline of now still returns the two unasked rows, because neither waits on the engine.
    // abc.com stays held back until its query is decided.
    std::vector<RowResult> ready = board.TakeReady(Now());
    ASSERT_EQ(ready.size(), 2u);
    EXPECT_EQ(ready[0].outcome, Outcome::Invalid);
    EXPECT_EQ(ready[0].source, "none");
    EXPECT_FALSE(ready[0].reason.empty());
    EXPECT_EQ(ready[1].domain, "abc.us.com");
    EXPECT_EQ(ready[1].outcome, Outcome::Unknown);
    EXPECT_EQ(ready[1].source, "none");
    EXPECT_EQ(ready[1].reason, "us.com is not a registry suffix");
    // Unknown rows carry no ASCII form, since they were never turned into a query.
    EXPECT_TRUE(ready[1].ascii.empty());
}

// Rows of one domain share a query while it is undecided; once it is decided
// and gone from the window, the domain is asked again (the cache answers it
// in a live run), so the board never keeps every domain it has seen.
TEST(ResultStream, OneQueryAnswersEveryRowOfTheSameUndecidedDomain) {
    ResultStream board;
    std::vector<DomainRow> rows =
        ExpandNames({{"abc.com", {}}, {"x.net", {}}, {"ABC.com", {}}}, {".com"});
    EXPECT_TRUE(board.Push(rows[0]).has_value());
    EXPECT_TRUE(board.Push(rows[1]).has_value());
    // ABC.com shares the undecided query of abc.com, so Push returns nothing for it.
    EXPECT_FALSE(board.Push(rows[2]).has_value());
    board.OnDecided(Decided(0, Verdict::Free, "abc.com"));
    board.OnDecided(Decided(1, Verdict::Taken, "x.net"));
    std::vector<RowResult> ready = board.TakeReady(Soon());
    ASSERT_EQ(ready.size(), 3u);
    EXPECT_EQ(ready[2].domain, "ABC.com");
    EXPECT_EQ(ready[2].outcome, Outcome::Free);
    // Once abc.com has been decided and taken out, it is no longer remembered, and pushing it
    // again yields a fresh query.
    std::optional<availability::DomainQuery> again = board.Push(rows[0]);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->name, "abc");
}

// Reading waits while the window is full: the rows not yet written never
// exceed it, however long the input.
TEST(ResultStream, PushWaitsWhileTheWindowIsFull) {
    // The window is 3: a Push waits while three rows are held that have not been taken out yet.
    ResultStream board(ResultOrder::Input, 3);
    std::vector<DomainRow> rows;
    for (int i = 0; i < 10; ++i) {
        rows.push_back(ExpandNames({{"n" + std::to_string(i), {}}}, {".com"})[0]);
    }
    // taken counts the rows taken out. mostHeld is the largest number of rows pushed but not yet
    // taken, as seen by the reader thread.
    std::atomic<std::size_t> taken{0};
    std::atomic<std::size_t> mostHeld{0};
    std::jthread reader([&] {
        for (const DomainRow& row : rows) {
            board.Push(row);
            mostHeld = std::max(mostHeld.load(), board.Rows() - taken.load());
        }
        board.EndOfInput();
    });
    auto deadline = Soon();
    // TakeReady with a short deadline is used here as a pause. The overall deadline keeps a broken
    // window from hanging the test.
    while (board.Rows() < 3 && Now() < deadline) {
        board.TakeReady(Now() + std::chrono::milliseconds(10));
    }
    // The reader is stuck on the fourth Push, so Rows() stays at 3.
    EXPECT_EQ(board.Rows(), 3u) << "the fourth row waits for room";
    for (std::size_t q = 0; q < rows.size() && Now() < deadline; ++q) {
        // Wait until row q has been pushed before deciding it. Its query index equals q, because
        // every name is distinct.
        while (board.Rows() <= q && Now() < deadline) {
            board.TakeReady(Now() + std::chrono::milliseconds(10));
        }
        board.OnDecided(Decided(q, Verdict::Free, rows[q].domain));
        taken += 1;  // counted before the board frees the room, so the reader never overcounts
        std::vector<RowResult> ready = board.TakeReady(Soon());
        // In input order, deciding row q releases exactly that row, since every earlier row is
        // already out.
        ASSERT_EQ(ready.size(), 1u);
        EXPECT_EQ(ready[0].domain, rows[q].domain);
    }
    reader.join();
    EXPECT_TRUE(board.AllTaken());
    EXPECT_LE(mostHeld.load(), 3u);
}

// A stop ends the wait for room at once.
TEST(ResultStream, AStopEndsTheWaitForRoom) {
    // A window of 1 makes the second Push wait for room. A stop requested beforehand ends that
    // wait, and the row is still pushed and its query returned.
    ResultStream board(ResultOrder::Input, 1);
    std::vector<DomainRow> rows = ExpandNames({{"abc", {}}}, {".com", ".net"});
    board.Push(rows[0]);
    std::stop_source stop;
    stop.request_stop();
    EXPECT_TRUE(board.Push(rows[1], stop.get_token()).has_value());
    EXPECT_EQ(board.Rows(), 2u);
}

// Invalid rows get an empty ascii and the source "none". All other rows use the domain itself as
// ascii and "rdap" as the source.
RowResult Row(std::string domain, Outcome outcome, std::string reason) {
    RowResult r;
    r.domain = std::move(domain);
    r.ascii = outcome == Outcome::Invalid ? "" : r.domain;
    r.outcome = outcome;
    r.source = outcome == Outcome::Invalid ? "none" : "rdap";
    r.reason = std::move(reason);
    return r;
}

struct CsvCase {
    std::string field;
    std::string written;
};

// Kept as a macro so that it joins neighbouring string literals by concatenation.
#define REPLACED "\xEF\xBF\xBD"  // U+FFFD, as the text format shows a control character

// Fields with a comma, a quote or a leading space are wrapped in quotes, with inner quotes
// doubled. A field starting with =, +, -, @, tab or CR gets a leading apostrophe, and control
// characters, tab and CR included, become U+FFFD. An = further in, as in a=b.com, is left alone,
// and an empty field stays empty.
TEST(CsvField, QuotesWhatRfc4180RequiresAndDisarmsFormulas) {
    const CsvCase cases[] = {
        {"abc.com", "abc.com"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {" padded", "\" padded\""},
        // Control characters cannot reach a spreadsheet or a terminal.
        {"two\nlines", "two" REPLACED "lines"},
        {"cr\r", "cr" REPLACED},
        {std::string("nul\0x", 5), "nul" REPLACED "x"},
        {"\x1b[31mred", REPLACED "[31mred"},
        // A cell a spreadsheet would run as a formula starts with a quote.
        {"=HYPERLINK(\"http://x.test\")&\".com", "\"'=HYPERLINK(\"\"http://x.test\"\")&\"\".com\""},
        {"+1.com", "'+1.com"},
        {"-abc.com", "'-abc.com"},
        {"@sum.com", "'@sum.com"},
        {"\tx.com", "'" REPLACED "x.com"},
        {"\rx.com", "'" REPLACED "x.com"},
        {"a=b.com", "a=b.com"},
    };
    for (const CsvCase& c : cases) {
        EXPECT_EQ(CsvField(c.field), c.written) << c.field;
    }
}

// The writer's output is concatenated as it would be streamed: Begin, then one Row per result,
// then End.
std::string WriteAll(WriterSettings settings, const std::vector<RowResult>& rows) {
    ResultWriter writer(settings);
    std::string out = writer.Begin();
    for (const RowResult& r : rows) {
        out += writer.Row(r);
    }
    return out + writer.End();
}

const std::vector<RowResult>& SampleRows() {
    // Built once: one taken row, one free row with a multi-byte domain, and one invalid row whose
    // domain holds a comma and a quote.
    static const std::vector<RowResult> rows = {
        Row("abc.com", Outcome::Taken, "registered"),
        Row("\xE4\xB8\xAD\xE6\x96\x87.cn", Outcome::Free, "not found"),
        Row("a,\"b.net", Outcome::Invalid, "holds ',' and '\"'"),
    };
    return rows;
}

TEST(ResultWriter, JsonIsOneArrayInOrderEvenWhenEmpty) {
    WriterSettings settings;
    settings.format = OutputFormat::Json;
    nlohmann::json all = nlohmann::json::parse(WriteAll(settings, SampleRows()));
    ASSERT_TRUE(all.is_array());
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1]["domain"], "\xE4\xB8\xAD\xE6\x96\x87.cn");
    EXPECT_EQ(all[1]["verdict"], "free");
    EXPECT_EQ(all[2]["domain"], "a,\"b.net");
    // Row gives invalid results an empty ascii, which the JSON writes as null. Even an empty run
    // still parses as an array.
    EXPECT_TRUE(all[2]["ascii"].is_null());
    EXPECT_EQ(nlohmann::json::parse(WriteAll(settings, {})), nlohmann::json::array());
    // freeOnly drops the taken and invalid rows, leaving only the free one.
    settings.freeOnly = true;
    nlohmann::json free = nlohmann::json::parse(WriteAll(settings, SampleRows()));
    ASSERT_EQ(free.size(), 1u);
    EXPECT_EQ(free[0]["verdict"], "free");
}

TEST(ResultWriter, TableColumnsLineUpWithWideCharacters) {
    WriterSettings settings;
    settings.format = OutputFormat::Table;
    for (const RowResult& row : SampleRows()) {
        // The domain column is sized to the widest domain in screen columns, not in bytes.
        settings.domainColumns = std::max(settings.domainColumns, DisplayWidth(row.domain));
    }
    std::string out = WriteAll(settings, SampleRows());
    // Every line's verdict column starts at the same screen column.
    std::size_t start = 0;
    std::vector<std::size_t> columns;
    while (start < out.size()) {
        std::size_t end = out.find('\n', start);
        std::string line = out.substr(start, end - start);
        for (const char* word : {"VERDICT", "taken", "free", "invalid"}) {
            // Each line is the header or one row. Searching for two spaces before the verdict word
            // finds where that column starts, and its display width is measured, so a
            // wide-character domain must be padded by columns.
            std::size_t at = line.find(std::string("  ") + word);
            if (at != std::string::npos) {
                columns.push_back(DisplayWidth(line.substr(0, at)));
                break;
            }
        }
        start = end + 1;
    }
    ASSERT_EQ(columns.size(), 4u) << out;
    for (std::size_t c : columns) {
        EXPECT_EQ(c, columns[0]) << out;
    }
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << "no colour unless asked";
    settings.colour = true;
    std::string coloured = WriteAll(settings, SampleRows());
    // With colour on, the bold green escape appears exactly once, and the free row's multi-byte
    // domain appears before the end of that highlighted line.
    std::size_t highlight = coloured.find("\x1b[1;32m");
    ASSERT_NE(highlight, std::string::npos);
    EXPECT_EQ(coloured.find("\x1b[1;32m", highlight + 1), std::string::npos) << "only the free row";
    EXPECT_LT(coloured.find("\xE4\xB8\xAD"), coloured.find("\n", highlight));
}

TEST(TerminalText, ControlCharactersCannotReachTheScreen) {
    // ESC, tab, newline, a stray 0xFF and the UTF-8 form of a C1 control each become U+FFFD. Valid
    // multi-byte text passes through unchanged.
    EXPECT_EQ(Printable("ab\x1b[2Jc"), "ab\xEF\xBF\xBD[2Jc");
    EXPECT_EQ(Printable("a\tb\nc"),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD"
              "c");
    EXPECT_EQ(Printable("\xFF"
                        "a"),
              "\xEF\xBF\xBD"
              "a");
    EXPECT_EQ(Printable("\xE4\xB8\xAD"), "\xE4\xB8\xAD");
    EXPECT_EQ(Printable("\xC2\x9B"
                        "x"),
              "\xEF\xBF\xBD"
              "x")
        << "C1 CSI";
    EXPECT_EQ(DisplayWidth("abc"), 3u);
    // Wide characters take two columns each, so two of them measure 4 and one full-width letter
    // measures 2.
    EXPECT_EQ(DisplayWidth("\xE4\xB8\xAD\xE6\x96\x87"), 4u);
    EXPECT_EQ(DisplayWidth("\xEF\xBC\xA1"), 2u) << "full-width A";
}

struct ProgressCase {
    std::size_t done, total, free;
    int seconds;
    const char* text;
};

TEST(ProgressText, SaysDoneFreeRateAndTimeLeft) {
    // With nothing done yet there is no rate or time left, even after 5s. 100 in 10s is 10.0/s,
    // leaving 200 for 20s. 50 in 20s is 2.5/s, and the 29950 left take 11980s, which shows as 3h
    // 19m with the seconds dropped. 300 left at 2.5/s is 120s, shown as 2m 00s. Once everything is
    // done, no time is shown.
    const ProgressCase cases[] = {
        {0, 300, 0, 0, "0/300 done, 0 free"},
        {0, 300, 0, 5, "0/300 done, 0 free"},
        {100, 300, 7, 10, "100/300 done, 7 free, 10.0/s, 20s left"},
        {50, 30000, 1, 20, "50/30000 done, 1 free, 2.5/s, 3h 19m left"},
        {150, 450, 0, 60, "150/450 done, 0 free, 2.5/s, 2m 00s left"},
        {300, 300, 9, 30, "300/300 done, 9 free, 10.0/s"},
    };
    for (const ProgressCase& c : cases) {
        EXPECT_EQ(ProgressText(c.done, c.total, c.free, std::chrono::seconds(c.seconds)), c.text);
    }
}

}  // namespace
}  // namespace vorquel::cli
