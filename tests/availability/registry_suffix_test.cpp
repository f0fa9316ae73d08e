// Registry suffixes from the Public Suffix List: where a domain splits, which
// suffixes a user may name, and the engine's own guard that asks no source
// about a name under a private suffix or an unknown one.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "availability/engine.h"
#include "availability/offline_registry.h"
#include "availability/registry_suffix.h"
#include "availability/whois_layer.h"
#include "tests/support/scripted_whois_server.h"

namespace vorquel::availability {
namespace {

using Kind = DomainSplit::Kind;
using vorquel::testing::ScriptedWhoisReply;
using vorquel::testing::ScriptedWhoisServer;

// domain is split into name, the labels before the suffix without the joining dot, and suffix,
// which keeps its leading dot. Both parts keep the case and script the domain was typed in.
struct SplitCase {
    const char* label;
    std::string domain;
    Kind kind;
    std::string name;
    std::string suffix;
};

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

// The split is checked on its own here, so no source is involved.
TEST_P(SplitTest, CutsAtTheLongestSuffixTheListNames) {
    const SplitCase& c = GetParam();
    DomainSplit split = SplitAtRegistrySuffix(c.domain);
    EXPECT_EQ(split.kind, c.kind);
    EXPECT_EQ(split.name, c.name);
    EXPECT_EQ(split.suffix, c.suffix);
}

// The last rows fix the edges. With no suffix, the whole domain is the name and the suffix is
// empty. A trailing dot is not stripped, so it finds no suffix. A bare registry suffix gives
// IsSuffix with an empty name. ".com" still splits as Registry with an empty name.
INSTANTIATE_TEST_SUITE_P(
    Domains, SplitTest,
    ::testing::Values(
        SplitCase{"Com", "abc.com", Kind::Registry, "abc", ".com"},
        // The second-level registry suffix, not the top-level one.
        SplitCase{"ComCn", "abc.com.cn", Kind::Registry, "abc", ".com.cn"},
        SplitCase{"CoUk", "abc.co.uk", Kind::Registry, "abc", ".co.uk"},
        SplitCase{"Io", "example.io", Kind::Registry, "example", ".io"},
        // Letter case and the script of the suffix are kept as typed.
        SplitCase{"UpperCase", "ABC.Com.CN", Kind::Registry, "ABC", ".Com.CN"},
        SplitCase{"UnicodeSuffix", "例子.中国", Kind::Registry, "例子", ".中国"},
        SplitCase{"ALabelSuffix", "abc.xn--fiqs8s", Kind::Registry, "abc", ".xn--fiqs8s"},
        SplitCase{"ChineseSecondLevel", "abc.公司.cn", Kind::Registry, "abc", ".公司.cn"},
        // A rule "*.ck" makes every name under .ck a suffix, "!www.ck" excepts one.
        SplitCase{"WildcardRule", "abc.foo.ck", Kind::Registry, "abc", ".foo.ck"},
        SplitCase{"ExceptionRule", "www.ck", Kind::Registry, "www", ".ck"},
        // More than one label before the suffix: the label validator refuses it later.
        SplitCase{"TwoLabelsBefore", "a.b.com", Kind::Registry, "a.b", ".com"},
        // Private-section suffixes win over the registry suffix they sit under.
        SplitCase{"UsCom", "abc.us.com", Kind::PrivateSuffix, "abc", ".us.com"},
        SplitCase{"GbNet", "abc.gb.net", Kind::PrivateSuffix, "abc", ".gb.net"},
        SplitCase{"GithubIo", "abc.github.io", Kind::PrivateSuffix, "abc", ".github.io"},
        SplitCase{"DeeperUnderPrivate", "a.b.us.com", Kind::PrivateSuffix, "a.b", ".us.com"},
        // The private suffix as a domain is an ordinary .com name.
        SplitCase{"PrivateSuffixItself", "us.com", Kind::Registry, "us", ".com"},
        // No "*" default rule: an unknown top-level name is no suffix.
        SplitCase{"UnknownTld", "abc.notatld", Kind::NoSuffix, "abc.notatld", ""},
        SplitCase{"TrailingDot", "abc.com.", Kind::NoSuffix, "abc.com.", ""},
        SplitCase{"RegistrySuffixItself", "co.uk", Kind::IsSuffix, "", ".co.uk"},
        SplitCase{"EmptyName", ".com", Kind::Registry, "", ".com"}),
    [](const auto& info) { return std::string(info.param.label); });

// typed is what a user writes: with or without the dot, in any case, as Unicode or as an A-label.
// ascii is the lowercase A-label with a dot, and unicode is the display form.
struct SuffixCase {
    const char* label;
    std::string typed;
    std::optional<std::string> ascii;  // nullopt: refused
    std::string unicode;
};

class RegistrySuffixTest : public ::testing::TestWithParam<SuffixCase> {};

// ToRegistrySuffix fills why only on refusal. The ASSERT prints it, so an unexpected refusal says
// why.
TEST_P(RegistrySuffixTest, TakesIcannSuffixesInEitherForm) {
    const SuffixCase& c = GetParam();
    std::string why;
    std::optional<RegistrySuffix> suffix = ToRegistrySuffix(c.typed, &why);
    ASSERT_EQ(suffix.has_value(), c.ascii.has_value()) << why;
    if (suffix) {
        EXPECT_EQ(suffix->ascii, *c.ascii);
        EXPECT_EQ(suffix->unicode, c.unicode);
    } else {
        // Exactly one leading dot is dropped before the expected message is built, so ".github.io"
        // is reported as "github.io".
        std::string bare = c.typed.starts_with('.') ? c.typed.substr(1) : c.typed;
        EXPECT_EQ(why, bare + " is not a registry suffix");
    }
}

// Uppercase Cyrillic comes back lowercased in both forms. Private-section suffixes, unknown
// top-level names and an empty label ("co..uk") are all refused.
INSTANTIATE_TEST_SUITE_P(
    Suffixes, RegistrySuffixTest,
    ::testing::Values(SuffixCase{"Com", "com", ".com", ".com"},
                      SuffixCase{"DottedUpper", ".CO.UK", ".co.uk", ".co.uk"},
                      SuffixCase{"Unicode", "中国", ".xn--fiqs8s", ".中国"},
                      SuffixCase{"ALabel", "xn--fiqs8s", ".xn--fiqs8s", ".中国"},
                      SuffixCase{"CyrillicUpper", "РФ", ".xn--p1ai", ".рф"},
                      SuffixCase{"NewGeneric", "app", ".app", ".app"},
                      SuffixCase{"PrivateUsCom", "us.com", std::nullopt, ""},
                      SuffixCase{"PrivateGithubIo", ".github.io", std::nullopt, ""},
                      SuffixCase{"UnknownTld", "notatld", std::nullopt, ""},
                      SuffixCase{"NotALabel", "co..uk", std::nullopt, ""}),
    [](const auto& info) { return std::string(info.param.label); });

// The exact wording of the list description is not pinned; it only has to mention the Public
// Suffix List.
TEST(RegistrySuffix, SaysWhichListIsInUse) {
    EXPECT_NE(SuffixListInUse().find("Public Suffix List"), std::string::npos) << SuffixListInUse();
}

// What the engine's layers were asked, from any worker thread.
class AskedDomains {
  public:
    // The check records each domain it is asked and always returns the same evidence. It captures
    // this, so the AskedDomains must outlive the engine that calls it.
    LayerCheck Layer(Evidence answer) {
        return [this, answer](std::string_view domain, std::string_view, Clock::time_point,
                              std::stop_token) {
            std::lock_guard lock(mutex_);
            asked_.emplace_back(domain);
            return answer;
        };
    }
    // A copy is returned under the lock, so the test can read the log while workers may still
    // append.
    std::vector<std::string> Asked() const {
        std::lock_guard lock(mutex_);
        return asked_;
    }

  private:
    // mutable lets the const Asked() take the lock.
    mutable std::mutex mutex_;
    std::vector<std::string> asked_;
};

// Every suffix here is pointed at the local scripted server and rdapCovers accepts everything.
// Only the engine's suffix guard can then keep the first four domains from reaching a source.
TEST(EngineGuard, NameUnderPrivateOrUnknownSuffixReachesNoSource) {
    // Every source would answer for these suffixes if asked: RDAP claims them
    // all, and the WHOIS table even names a server for us.com itself.
    ScriptedWhoisServer verisign([](const std::string&, int) {
        return ScriptedWhoisReply::Say("No match for domain \"ABC.COM\".\r\n");
    });
    WhoisDirectory directory;
    std::string error;
    ASSERT_TRUE(
        ParseWhoisDirectory("[whois.verisign-grs.com]\n"
                            "suffixes = .com .net .us.com .gb.net\n"
                            "query = domain {domain}\n"
                            "free = line: No match for domain \"{domain}\".\n",
                            &directory, &error))
        << error;
    for (const char* suffix : {".com", ".net", ".us.com", ".gb.net"}) {
        ASSERT_TRUE(
            OverrideWhoisServer(std::string(suffix) + "=" + verisign.Address(), &directory, &error))
            << error;
    }
    WhoisTuning tuning;
    // A zero interval lets the single WHOIS query go out without waiting.
    tuning.interval = std::chrono::milliseconds(0);
    AskedDomains dns;
    AskedDomains rdap;
    EngineLayers layers;
    // DNS answers Unknown with no delegation and RDAP answers unreachable. The .com decision can
    // therefore only turn Free through the scripted "No match" line, which proves it reached
    // WHOIS.
    layers.dns = WaitingStart(dns.Layer(UnknownEvidence(Layer::Dns, Reason::NoDelegation)));
    layers.rdapCovers = [](std::string_view) { return true; };
    Evidence unreachable = UnknownEvidence(Layer::Rdap, Reason::ServerUnreachable);
    unreachable.serverUnreachable = true;
    layers.rdap = rdap.Layer(unreachable);
    layers.whois = std::make_shared<WhoisLayer>(std::move(directory), tuning);
    Engine engine(std::move(layers));

    // Each pair is a name and a suffix as a user would give them.
    std::vector<Decision> decisions = engine.Decide({{"abc", ".us.com"},
                                                     {"abc", ".gb.net"},
                                                     {"abc", ".github.io"},
                                                     {"abc", ".notatld"},
                                                     {"abc", ".com"}});
    // Decisions come back in input order. The refused ones carry Layer::None because no layer
    // produced them.
    ASSERT_EQ(decisions.size(), 5u);
    const char* reasons[] = {"us.com is not a registry suffix", "gb.net is not a registry suffix",
                             "github.io is not a registry suffix",
                             "notatld is not a registry suffix"};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(decisions[i].domain);
        EXPECT_EQ(decisions[i].evidence.verdict, Verdict::Unknown);
        EXPECT_EQ(decisions[i].evidence.layer, Layer::None);
        EXPECT_EQ(ReasonWords(decisions[i].evidence), reasons[i]);
    }
    // The one registry domain went through every layer: the guard stops no more.
    EXPECT_EQ(decisions[4].evidence.verdict, Verdict::Free);
    // Each log holds only abc.com, so none of the four refused names reached DNS or RDAP.
    EXPECT_EQ(dns.Asked(), (std::vector<std::string>{"abc.com"}));
    EXPECT_EQ(rdap.Asked(), (std::vector<std::string>{"abc.com"}));
    ASSERT_EQ(verisign.Queries().size(), 1u);
    // The WHOIS query is the directory's "domain {domain}" template filled in and ended with CRLF.
    EXPECT_EQ(verisign.Queries()[0].raw, "domain abc.com\r\n");
}

// Coverage only matches the lowercase A-label. Both the Unicode suffix and the uppercase A-label
// must therefore be converted before the coverage check and the query, while domain keeps the form
// the user typed.
TEST(EngineGuard, UnicodeSuffixIsAskedAsItsALabel) {
    AskedDomains rdap;
    EngineLayers layers;
    layers.rdapCovers = [](std::string_view suffix) { return suffix == ".xn--fiqs8s"; };
    Evidence free;
    free.verdict = Verdict::Free;
    free.layer = Layer::Rdap;
    layers.rdap = rdap.Layer(free);
    Engine engine(std::move(layers));
    std::vector<Decision> decisions = engine.Decide({{"abc", ".中国"}, {"例子", ".XN--FIQS8S"}});
    ASSERT_EQ(decisions.size(), 2u);
    EXPECT_EQ(decisions[0].domain, "abc.中国");  // shown as given
    EXPECT_EQ(decisions[0].asciiDomain, "abc.xn--fiqs8s");
    EXPECT_EQ(decisions[1].asciiDomain, "xn--fsqu00a.xn--fiqs8s");
    EXPECT_EQ(decisions[0].evidence.verdict, Verdict::Free);
    std::vector<std::string> asked = rdap.Asked();
    // The two domains are asked from worker threads in no fixed order, so the log is sorted before
    // comparing.
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<std::string>{"abc.xn--fiqs8s", "xn--fsqu00a.xn--fiqs8s"}));
}

// The covered list joins the RDAP suffixes and the WHOIS directory's suffixes. Each is lowercased
// and given a dot, and anything that is not a registry suffix (.us.com, notatld) is dropped. The
// result is sorted and lists .cn once although both sources name it.
TEST(EngineCoverage, CoveredSuffixesAreTheRegistrySuffixesOfRdapAndWhois) {
    WhoisDirectory directory;
    std::string error;
    ASSERT_TRUE(
        ParseWhoisDirectory("[whois.example.test]\n"
                            "suffixes = .cn .com.cn .us.com\n"
                            "query = {domain}\n"
                            "free = line: No matching record.\n",
                            &directory, &error))
        << error;
    EngineLayers layers;
    layers.rdapCovers = [](std::string_view) { return true; };
    // The RDAP check is never asked here; only its suffix list counts.
    layers.rdap = [](std::string_view, std::string_view, Clock::time_point, std::stop_token) {
        return Evidence{};
    };
    // Bootstrap entries come without a dot; overrides may have one and capitals.
    layers.rdapSuffixes = [] {
        return std::vector<std::string>{"com", "xn--fiqs8s", ".IO", "cn", "notatld"};
    };
    layers.whois = std::make_shared<WhoisLayer>(std::move(directory), WhoisTuning{});
    Engine engine(std::move(layers));
    EXPECT_EQ(engine.CoveredSuffixes(),
              (std::vector<std::string>{".cn", ".com", ".com.cn", ".io", ".xn--fiqs8s"}));

    // An engine built from only an offline registry covers no suffix at all.
    EngineLayers offline;
    offline.offline = OfflineRegistry::FromText("abc.com\n");
    EXPECT_TRUE(Engine(std::move(offline)).CoveredSuffixes().empty());
}

}  // namespace
}  // namespace vorquel::availability
