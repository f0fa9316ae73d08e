// Offline mode's sample registry: the file's rules, and the engine deciding
// from it alone with the same label validator as live mode.
#include <gtest/gtest.h>

#include "availability/engine.h"
#include "availability/offline_registry.h"

namespace vorquel::availability {
namespace {

// On failure the failure is recorded and an empty QueryLabel is returned, so the table loop can go
// on.
QueryLabel Label(const char* utf8) {
    std::optional<QueryLabel> label = ToQueryLabelUtf8(utf8);
    EXPECT_TRUE(label.has_value()) << utf8;
    return label.value_or(QueryLabel{});
}

// The registry skips a leading BOM, trims surrounding blanks and trailing "#" comments, drops a
// final dot, and ignores lines that start with '#'. That gives 5 domains: abc.com, spaced.net,
// dotted.org and the two .cn entries. A Unicode query such as 例子 matches an entry listed by its
// A-label. Case is folded in both label and suffix, and every answer reports the Offline layer.
TEST(OfflineRegistry, LooksUpFoldedDomainsAndSkipsComments) {
    auto registry = OfflineRegistry::FromText(
        "\xEF\xBB\xBF"
        "# comment line\r\n"
        "Abc.COM\r\n"
        "  spaced.net \t# trailing comment\n"
        "dotted.org.\n"
        "\n"
        "中文.cn\n"
        "xn--fsqu00a.cn\n"  // 例子.cn, listed by its A-label
        "#hidden.com\n");
    EXPECT_EQ(registry->Size(), 5u);
    struct Case {
        const char* name;
        const char* suffix;
        Verdict expected;
    };
    const Case cases[] = {
        {"abc", ".com", Verdict::Taken},    {"ABC", ".COM", Verdict::Taken},
        {"abc", ".net", Verdict::Free},     {"spaced", ".net", Verdict::Taken},
        {"dotted", ".org", Verdict::Taken}, {"hidden", ".com", Verdict::Free},
        {"中文", ".cn", Verdict::Taken},    {"中文", ".com", Verdict::Free},
        {"例子", ".cn", Verdict::Taken},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + c.suffix);
        Evidence e = registry->Check(Label(c.name), c.suffix);
        EXPECT_EQ(e.verdict, c.expected);
        EXPECT_EQ(e.layer, Layer::Offline);
    }
}

// Names are looked up as they are checked: upper case in any script and
// full-width letters, in the file or in the query, meet their plain form.
TEST(OfflineRegistry, FileAndQueryMeetInTheMappedForm) {
    auto registry = OfflineRegistry::FromText("MÜNCHEN.COM\nａbc.net\n");
    ASSERT_NE(registry, nullptr);
    EXPECT_EQ(registry->Check(Label("münchen"), ".com").verdict, Verdict::Taken);
    EXPECT_EQ(registry->Check(Label("MÜNCHEN"), ".com").verdict, Verdict::Taken);
    EXPECT_EQ(registry->Check(Label("ＡＢＣ"), ".net").verdict, Verdict::Taken);
}

// A file is either read whole or refused whole: a refused file yields nullptr plus an error naming
// the fault and its line. Only the domain part is limited in length, so a long trailing comment is
// accepted.
TEST(OfflineRegistry, ReadsEveryLineEndAndRefusesWhatIsNoText) {
    struct Case {
        const char* what;
        std::string text;
        std::size_t size;  // domains read; with why empty
        const char* why;   // part of the reason for refusing the file
    };
    const std::string longLine(5000, 'a');
    const Case cases[] = {
        {"CR-only line ends", "a.com\rb.com\rc.com", 3, ""},
        {"mixed line ends", "a.com\r\nb.com\nc.com\r", 3, ""},
        {"a long comment", "a.com # " + longLine + "\nb.com\n", 2, ""},
        {"a line too long for a domain", "a.com\n" + longLine + ".com\n", 0,
         "longer than any domain name at line 2"},
        {"a long line cut inside a character", std::string(1023, 'a') + "中文\n", 0,
         "longer than any domain name at line 1"},
        {"NUL bytes without end", std::string(3000, '\0'), 0, "NUL byte at line 1"},
        {"UTF-16 with its mark",
         std::string("\xFF\xFE"
                     "a\0.\0c\0",
                     8),
         0, "UTF-16"},
        {"NUL bytes", std::string("a.com\n\0\0\0", 9), 0, "NUL byte at line 2"},
        {"Latin-1", "a.com\ncaf\xE9.com\n", 0, "not UTF-8 at line 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        auto registry = OfflineRegistry::FromText(c.text, &error);
        // An empty reason marks a row whose file must be accepted and whose domain count is then
        // checked.
        if (std::string_view(c.why).empty()) {
            ASSERT_NE(registry, nullptr) << error;
            EXPECT_EQ(registry->Size(), c.size);
        } else {
            EXPECT_EQ(registry, nullptr);
            EXPECT_NE(error.find(c.why), std::string::npos) << error;
        }
    }
}

TEST(OfflineRegistry, LoadReportsAFileItCannotRead) {
    std::string error;
    EXPECT_EQ(OfflineRegistry::Load("/nonexistent/registry.txt", &error), nullptr);
    EXPECT_NE(error.find("/nonexistent/registry.txt"), std::string::npos);
    error.clear();
    // A directory path is refused too; only a non-empty error is required.
    EXPECT_EQ(OfflineRegistry::Load("/", &error), nullptr);
    EXPECT_FALSE(error.empty());
}

// The engine in offline mode: listed → taken, others free, and a name the
// validator rejects never free, whatever the file holds.
TEST(OfflineEngine, DecidesFromTheRegistryAndNeverFreesAnInvalidName) {
    // Only the offline layer is set, so every verdict comes from the one listed domain or from the
    // label validator.
    EngineLayers layers;
    layers.offline = OfflineRegistry::FromText("taken.com\n");
    Engine engine(std::move(layers));
    const std::vector<DomainQuery> queries = {
        {"taken", ".com"},     {"free", ".com"},     {"xn--e28h", ".com"}, {"abc。", ".com"},
        {"ab\u3000c", ".com"}, {"\u0430bc", ".com"}, {"ab--c", ".com"},    {"", ".com"},
    };
    std::vector<Decision> decisions = engine.Decide(queries);
    ASSERT_EQ(decisions.size(), queries.size());
    EXPECT_EQ(decisions[0].evidence.verdict, Verdict::Taken);
    EXPECT_EQ(decisions[1].evidence.verdict, Verdict::Free);
    EXPECT_EQ(decisions[1].evidence.layer, Layer::Offline);
    // From index 2 on, every query is rejected by the validator: an A-label, a trailing
    // ideographic full stop, an ideographic space, a Cyrillic letter among Latin ones, "--" in the
    // third and fourth places, and an empty name. Each is Unknown with InvalidName, never Free,
    // and its index matches its position in the input.
    for (std::size_t i = 2; i < decisions.size(); ++i) {
        SCOPED_TRACE(queries[i].name);
        EXPECT_EQ(decisions[i].index, i);
        EXPECT_EQ(decisions[i].evidence.verdict, Verdict::Unknown);
        EXPECT_EQ(decisions[i].evidence.reason, Reason::InvalidName);
        EXPECT_FALSE(decisions[i].evidence.detail.empty());  // says why
    }
}

}  // namespace
}  // namespace vorquel::availability
