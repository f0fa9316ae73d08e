// Offline mode's sample registry: the file's rules, and the engine deciding
// from it alone with the same label validator as live mode.
#include <gtest/gtest.h>

#include "availability/engine.h"
#include "availability/offline_registry.h"

namespace vorquel::availability {
namespace {

QueryLabel Label(const char* utf8) {
    std::optional<QueryLabel> label = ToQueryLabelUtf8(utf8);
    EXPECT_TRUE(label.has_value()) << utf8;
    return label.value_or(QueryLabel{});
}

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

TEST(OfflineRegistry, LoadReportsAFileItCannotRead) {
    std::string error;
    EXPECT_EQ(OfflineRegistry::Load("/nonexistent/registry.txt", &error), nullptr);
    EXPECT_NE(error.find("/nonexistent/registry.txt"), std::string::npos);
    error.clear();
    EXPECT_EQ(OfflineRegistry::Load("/", &error), nullptr);
    EXPECT_FALSE(error.empty());
}

// The engine in offline mode: listed → taken, others free, and a name the
// validator rejects never free, whatever the file holds.
TEST(OfflineEngine, DecidesFromTheRegistryAndNeverFreesAnInvalidName) {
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
    for (std::size_t i = 2; i < decisions.size(); ++i) {
        SCOPED_TRACE(queries[i].name);
        EXPECT_EQ(decisions[i].index, i);
        EXPECT_EQ(decisions[i].evidence.verdict, Verdict::Unknown);
        EXPECT_EQ(decisions[i].evidence.reason, kReasonInvalidName);
        EXPECT_FALSE(decisions[i].evidence.detail.empty());  // says why
    }
}

}  // namespace
}  // namespace vorquel::availability
