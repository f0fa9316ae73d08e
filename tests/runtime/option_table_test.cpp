// The shared option parser: how arguments are read against a table, the rules
// every program gets (given twice, contradictions, spelled-out names), and the
// --help block made from the same table.
#include "runtime/option_table.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vorquel {
namespace {

// A small table whose options write what they took into a transcript, so a
// case says in one string what the parser did, in order.
struct Transcript {
    std::string log;
    OptionTable table;
    Transcript() {
        auto note = [this](std::string text) { log += text + ";"; };
        table.AddHeading("Input:");
        table.AddRepeatable("-f, --file", "FILE", "read names from FILE; repeatable",
                            [note](std::string_view v, std::string*) {
                                note("file=" + std::string(v));
                                return true;
                            });
        table.AddValue("--format", "FORMAT", "table or csv",
                       [note](std::string_view v, std::string* why) {
                           if (v != "table" && v != "csv") {
                               *why = "expected table or csv, got '" + std::string(v) + "'";
                               return false;
                           }
                           note("format=" + std::string(v));
                           return true;
                       });
        table.AddSwitch("-v, --verbose", "say more", [note] { note("verbose"); });
        table.AddFile("--offline, --registry", "FILE", "a sample registry",
                      [note](std::string_view v) { note("offline=" + std::string(v)); });
        table.AddNumber("--workers", "N", "at once", 1, 256,
                        [note](long n) { note("workers=" + std::to_string(n)); });
        table.AddFile("--cache", "FILE", "the cache",
                      [note](std::string_view v) { note("cache=" + std::string(v)); });
        table.AddSwitch("--no-cache", "no cache", [note] { note("no-cache"); });
        table.AddSwitch("--no-cache-warnings", "quiet", [note] { note("quiet"); });
        table.AddConflict("--cache", "--no-cache");
        table.AddNote("Exit status: 0 or 2.");
    }
};

struct Case {
    std::vector<const char*> args;
    // What the options and operands took, in order ("name=" for an operand),
    // or, when the parse must fail, the parts its message must hold.
    std::string taken;
    std::vector<std::string> message = {};
};

std::string ParseWithTranscript(const std::vector<const char*>& args, std::string* error,
                                bool operands = true) {
    Transcript t;
    std::vector<const char*> argv = {"prog"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> names;
    if (!ParseArguments(t.table, static_cast<int>(argv.size()), argv.data(),
                        operands ? &names : nullptr, error)) {
        return "(refused)";
    }
    for (const std::string& n : names) {
        t.log += "name=" + n + ";";
    }
    return t.log;
}

class ParseTest : public ::testing::TestWithParam<Case> {};

TEST_P(ParseTest, TakesOrRefuses) {
    const Case& c = GetParam();
    std::string error;
    std::string taken = ParseWithTranscript(c.args, &error);
    if (c.message.empty()) {
        EXPECT_EQ(taken, c.taken) << error;
        EXPECT_EQ(error, "");
    } else {
        EXPECT_EQ(taken, "(refused)");
        for (const std::string& part : c.message) {
            EXPECT_NE(error.find(part), std::string::npos) << "'" << part << "' in: " << error;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ParseTest,
    ::testing::Values(
        // Values inline or following, short or long; operands anywhere, in order.
        Case{{"a", "--file", "x", "b", "--file=y", "-f", "z", "-fw", "c"},
             "file=x;file=y;file=z;file=w;name=a;name=b;name=c;"},
        Case{{"-vf", "x"}, "verbose;file=x;"},
        // A value is taken as it is, even when it starts with a dash or is empty.
        Case{{"--file", "-v", "--file="}, "file=-v;file=;"},
        // "-" is an operand; after "--" everything is one.
        Case{{"-", "--", "--format", "-v"}, "name=-;name=--format;name=-v;"},
        Case{{"--workers", "256", "--registry", "r.txt"}, "workers=256;offline=r.txt;"},
        // Switches may repeat; a repeatable option adds up.
        Case{{"-v", "--verbose", "-v"}, "verbose;verbose;verbose;"},
        // Options whose names start alike are told apart.
        Case{{"--no-cache-warnings", "--no-cache"}, "quiet;no-cache;"}));

INSTANTIATE_TEST_SUITE_P(
    Refusals, ParseTest,
    ::testing::Values(
        Case{{"--bogus"}, "", {"unknown argument '--bogus'"}},
        Case{{"-x"}, "", {"unknown argument '-x'"}}, Case{{"-vx"}, "", {"unknown argument '-x'"}},
        // Abbreviations are not taken, even when only one option starts so.
        Case{{"--verb"}, "", {"unknown argument '--verb'"}},
        Case{{"--form", "csv"}, "", {"unknown argument '--form'"}},
        Case{{"--form"}, "", {"unknown argument '--form'"}},
        Case{{"--no-c"}, "", {"unknown argument '--no-c'"}},
        Case{{"--format"}, "", {"--format needs a value"}},
        Case{{"-v", "-f"}, "", {"-f needs a value"}},
        Case{{"--verbose=yes"}, "", {"--verbose takes no value"}},
        Case{{"--format", "xml"}, "", {"--format: expected table or csv, got 'xml'"}},
        Case{{"--registry="}, "", {"--registry: needs a file name"}},
        // Numbers keep their range and are only digits.
        Case{{"--workers", "0"}, "", {"--workers", "from 1 to 256", "'0'"}},
        Case{{"--workers", "257"}, "", {"--workers", "'257'"}},
        Case{{"--workers", "-5"}, "", {"--workers", "'-5'"}},
        Case{{"--workers", "+5"}, "", {"--workers", "'+5'"}},
        Case{{"--workers", "5 "}, "", {"--workers", "'5 '"}},
        Case{{"--workers", "99999999999999999999"}, "", {"--workers"}},
        // One value only: the message names both uses, also under another name.
        Case{{"--format", "csv", "--format", "table"},
             "",
             {"--format 'csv' and --format 'table'", "given twice"}},
        Case{{"--offline", "a.txt", "x", "--registry=b.txt"},
             "",
             {"--offline 'a.txt' and --registry 'b.txt'", "given twice"}},
        Case{{"--workers", "4", "--workers", "4"}, "", {"--workers '4' and --workers '4'"}},
        // Contradictions name both, in either order.
        Case{
            {"--cache", "c.db", "--no-cache"}, "", {"--cache 'c.db' and --no-cache", "contradict"}},
        Case{{"--no-cache", "-v", "--cache=c.db"},
             "",
             {"--no-cache and --cache 'c.db'", "contradict"}}));

TEST(Parse, OperandsAreRefusedWhereTheProgramTakesNone) {
    for (const std::vector<const char*>& args :
         std::vector<std::vector<const char*>>{{"-v", "extra"}, {"--", "extra"}}) {
        std::string error;
        EXPECT_EQ(ParseWithTranscript(args, &error, false), "(refused)");
        EXPECT_EQ(error, "unknown argument 'extra'");
    }
}

TEST(Parse, ATableIsReadAfreshEachTime) {
    // getopt keeps state between calls: a parse that stopped half-way must not
    // shift the next one.
    std::string error;
    EXPECT_EQ(ParseWithTranscript({"-vx", "--file", "a"}, &error), "(refused)");
    error.clear();
    EXPECT_EQ(ParseWithTranscript({"-f", "b", "c"}, &error), "file=b;name=c;") << error;
}

TEST(Usage, ListsEveryOptionWithItsHelpInOneColumn) {
    Transcript t;
    t.table.AddValue("--a-very-long-option-name", "SUFFIX=HOST[:PORT]",
                     "a help text long enough to be wrapped onto a second line, so that the "
                     "wrapping is seen to keep the column of every other help text",
                     [](std::string_view, std::string*) { return true; });
    const std::string usage = t.table.Usage();
    EXPECT_EQ(usage.rfind("\nInput:\n  -f, --file FILE", 0), 0u) << usage;
    EXPECT_NE(usage.find("  --offline, --registry FILE a sample registry\n"), std::string::npos)
        << usage;
    EXPECT_NE(usage.find("\n  --a-very-long-option-name SUFFIX=HOST[:PORT]\n"), std::string::npos)
        << usage;
    EXPECT_NE(usage.find("Exit status: 0 or 2.\n"), std::string::npos) << usage;
    // Every help text starts at one column, continuation lines too.
    std::istringstream lines(usage);
    int helpLines = 0;
    for (std::string line; std::getline(lines, line);) {
        EXPECT_LT(line.size(), 80u) << line;
        if (line.starts_with("  ") && line.size() > 29 && !line.ends_with("[:PORT]")) {
            ++helpLines;
            EXPECT_EQ(line[28], ' ') << line;
            EXPECT_NE(line[29], ' ') << line;
        }
    }
    EXPECT_GE(helpLines, 10);
}

}  // namespace
}  // namespace vorquel
