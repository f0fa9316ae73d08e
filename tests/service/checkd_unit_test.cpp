// The parts of the check service below HTTP: form reading, name rules, the
// registry and the page writer.
#include <gtest/gtest.h>

#include <optional>

#include "protocol/check_form.h"
#include "search/check_request.h"
#include "search/free_domains.h"
#include "service/form.h"
#include "service/handler.h"
#include "service/label.h"
#include "service/page.h"
#include "service/registry.h"

namespace vorquel::checkd {
namespace {

const std::string kChinese = "\xD6\xD0\xCE\xC4";  // 中文 in GBK

TEST(FormComponent, DecodesPlusEscapesAndRawBytes) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"abc", "abc"},
        {"a+b", "a b"},
        {"%41%2b%2B", "A++"},
        {"%d6%D0", "\xD6\xD0"},
        {kChinese, kChinese},  // raw GBK passes unchanged
        {"%00", std::string(1, '\0')},
        {"", ""},
        {"%", std::nullopt},
        {"%4", std::nullopt},
        {"ab%4", std::nullopt},
        {"%G0", std::nullopt},
        {"%0G", std::nullopt},
    };
    for (const auto& [in, want] : cases) {
        EXPECT_EQ(DecodeFormComponent(in), want) << in;
    }
}

TEST(CheckFormParse, ReadsNameAndTickedSuffixes) {
    struct Case {
        std::string body;
        FormError error;
        std::string name;
        std::vector<std::string> suffixes;
    };
    const std::vector<Case> cases{
        {"query=abc&Submit=%D4%D9&com=.com&cn=.cn", FormError::None, "abc", {".com", ".cn"}},
        {"orgcn=.org.cn&query=x&com=.com", FormError::None, "x", {".com", ".org.cn"}},
        {"query=&net=.net", FormError::None, "", {".net"}},
        {"query", FormError::None, "", {}},
        {"query=a%26b%3Dc&&com", FormError::None, "a&b=c", {".com"}},
        {"query=first&query=second", FormError::None, "first", {}},
        {"query=a&COM=.com&comcnx=.com.cn", FormError::None, "a", {}},
        {"q%75ery=a&n%65t=.net", FormError::None, "a", {".net"}},
        {"Submit=x&com=.com", FormError::MissingQuery, "", {}},
        {"", FormError::MissingQuery, "", {}},
        {"query=a&x%ZZ=1", FormError::BadEscape, "", {}},
        {"query=%", FormError::BadEscape, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        FormParse p = ParseCheckForm(c.body);
        EXPECT_EQ(p.error, c.error);
        if (c.error == FormError::None) {
            EXPECT_EQ(p.form.name, c.name);
            EXPECT_EQ(p.form.suffixes, c.suffixes);
        }
    }
}

TEST(DomainLabel, AcceptsLettersDigitsHyphenAndGbkUpTo63BytesEncoded) {
    const std::vector<std::pair<std::string, bool>> cases{
        {"abc", true},
        {"A1-b2", true},
        {"a", true},
        {std::string(63, 'x'), true},
        {kChinese, true},
        {kChinese + "abc", true},
        {"", false},
        {"-a", false},
        {"a-", false},
        {"a b", false},
        {"a.b", false},
        {"a_b", false},
        {"a&b", false},
        {std::string(64, 'x'), false},
        {"\xD6", false},  // lead byte alone
        {"\xD6"
         "a"
         "\xD0",
         false},              // lead byte, then a trail byte cut off at the end
        {"\xD6\x20", false},  // trail byte below 0x40
        {"\x80", false},      // not a GBK lead byte
    };
    for (const auto& [name, valid] : cases) {
        EXPECT_EQ(IsDomainLabel(name), valid) << name;
    }
    // 啊阿埃挨… (GBK B0A1, B0A2, …): nineteen make "xn--" plus 56 characters,
    // twenty make "xn--" plus 60, one over the limit.
    std::string ideographs;
    for (int i = 0; i < 20; ++i) {
        ideographs += {'\xB0', static_cast<char>(0xA1 + i)};
    }
    EXPECT_TRUE(IsDomainLabel(ideographs.substr(0, 38)));
    EXPECT_FALSE(IsDomainLabel(ideographs));
}

TEST(DomainLabel, PunycodeLengthMatchesKnownALabels) {
    EXPECT_EQ(PunycodeLength(U"中文"), std::string("fiq228c").size());
    EXPECT_EQ(PunycodeLength(U"bücher"), std::string("bcher-kva").size());
    EXPECT_EQ(PunycodeLength(U"例え"), std::string("r8jz45g").size());
    EXPECT_EQ(PunycodeLength(U"abc"), std::string("abc-").size());
}

TEST(Registry, LooksUpFoldedUtf8DomainsAndSkipsComments) {
    auto registry = RegistrySource::FromText(
        "\xEF\xBB\xBF"
        "# comment line\r\n"
        "Abc.COM\r\n"
        "  spaced.net \t# trailing comment\n"
        "dotted.org.\n"
        "\n"
        "\xE4\xB8\xAD\xE6\x96\x87.cn\n"  // 中文.cn
        "#hidden.com\n");
    EXPECT_EQ(registry->Size(), 4u);
    using A = Availability;
    const std::vector<std::string> all{".com", ".net", ".org", ".cn"};
    EXPECT_EQ(registry->Check("abc", all), (std::vector<A>{A::Taken, A::Free, A::Free, A::Free}));
    EXPECT_EQ(registry->Check("ABC", {".com"}), std::vector<A>{A::Taken});
    EXPECT_EQ(registry->Check("spaced", {".net"}), std::vector<A>{A::Taken});
    EXPECT_EQ(registry->Check("dotted", {".org"}), std::vector<A>{A::Taken});
    EXPECT_EQ(registry->Check("hidden", {".com"}), std::vector<A>{A::Free});
    EXPECT_EQ(registry->Check(kChinese, {".com", ".cn"}), (std::vector<A>{A::Free, A::Taken}));
    EXPECT_EQ(registry->Check("a b", {".com", ".net"}), (std::vector<A>{A::Unknown, A::Unknown}));
}

TEST(Registry, LoadReportsAFileItCannotRead) {
    std::string error;
    EXPECT_EQ(RegistrySource::Load("/nonexistent/registry.txt", &error), nullptr);
    EXPECT_NE(error.find("/nonexistent/registry.txt"), std::string::npos);
    error.clear();
    EXPECT_EQ(RegistrySource::Load("/", &error), nullptr);
    EXPECT_FALSE(error.empty());
}

// The page writer and the window's reader agree: the window lists exactly the
// domains the page marks free, whichever suffixes are taken around them.
TEST(Page, TheWindowListsExactlyTheFreeDomains) {
    using A = Availability;
    struct Case {
        std::string name;
        std::vector<std::string> suffixes;
        std::vector<A> answers;
        std::vector<std::string> listed;  // table order
    };
    const std::vector<std::string> kCnFamily{".cn", ".com.cn", ".net.cn", ".org.cn"};
    const Case cases[] = {
        {"net", {".cn", ".net.cn"}, {A::Taken, A::Free}, {"net.net.cn"}},
        {"com", kCnFamily, {A::Taken, A::Free, A::Taken, A::Taken}, {"com.com.cn"}},
        {"org", kCnFamily, {A::Unknown, A::Taken, A::Taken, A::Free}, {"org.org.cn"}},
        {"t", {".net", ".cn"}, {A::Free, A::Taken}, {"t.net"}},
        {"net",
         {".net", ".cn", ".net.cn"},
         {A::Free, A::Free, A::Free},
         {"net.net", "net.cn", "net.net.cn"}},
        {kChinese, {".com", ".cn"}, {A::Taken, A::Free}, {kChinese + ".cn"}},
        {"abc", {".com", ".net"}, {A::Taken, A::Unknown}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FreeDomainsOnPage(c.name, WriteCheckPage(c.name, c.suffixes, c.answers)),
                  c.listed)
            << c.name;
    }
}

// The window's form body, read by the service: the same name and the ticked suffixes.
TEST(Form, TheWindowsBodyIsReadAsItWasMeant) {
    struct Case {
        std::string name;
        std::vector<std::size_t> rows;  // table rows ticked
    };
    const Case cases[] = {
        {"abc", {0, 3}}, {kChinese, {0, 1, 2, 3, 4, 5, 6}}, {"a&com=.com", {6}}, {"a+b %", {}},
        {"", {1}},
    };
    for (const Case& c : cases) {
        std::string parameters;
        std::vector<std::string> suffixes;
        for (std::size_t row : c.rows) {
            parameters += protocol::kSuffixTable[row].parameter;
            suffixes.emplace_back(protocol::kSuffixTable[row].suffix);
        }
        FormParse parse = ParseCheckForm(CheckRequestBody(c.name, parameters));
        ASSERT_EQ(parse.error, FormError::None) << c.name;
        EXPECT_EQ(parse.form.name, c.name);
        EXPECT_EQ(parse.form.suffixes, suffixes) << c.name;
    }
}

TEST(Page, FreeIsNeverWrittenForANameThatIsNoLabel) {
    // A source that calls everything free must not make "a b" look free.
    std::string page = WriteCheckPage("a b", {".com"}, {Availability::Free});
    EXPECT_EQ(page.find(AvailabilityMarker()), std::string::npos);
    EXPECT_EQ(page.find("=>"), std::string::npos);
}

TEST(Page, MissingAnswersCountAsUnknown) {
    std::string page = WriteCheckPage("abc", {".com", ".net"}, {Availability::Free});
    std::size_t heading = page.find(TakenHeading());
    EXPECT_LT(page.find("abc.com=>"), heading);
    EXPECT_GT(page.find("abc.net"), heading);
}

TEST(Page, EscapingKeepsGbkCharactersAndNeutralisesEverythingElse) {
    EXPECT_EQ(EscapeGbkHtml("<a href=\"x\">&'"), "&lt;a href=&quot;x&quot;&gt;&amp;&#39;");
    EXPECT_EQ(EscapeGbkHtml(kChinese + "x"), kChinese + "x");
    EXPECT_EQ(EscapeGbkHtml("\xD6<"), "?&lt;");  // a lead byte cannot swallow markup
    EXPECT_EQ(EscapeGbkHtml("a\nb\x80"), "a?b?");
}

class EverythingFree : public AvailabilitySource {
  public:
    std::vector<Availability> Check(std::string_view,
                                    const std::vector<std::string>& suffixes) override {
        ++calls;
        return std::vector<Availability>(suffixes.size(), Availability::Free);
    }
    int calls = 0;
};

TEST(Handler, NameThatIsNoLabelIsAnsweredWithoutAskingTheSource) {
    EverythingFree source;
    CheckReply bad = HandleCheckBody("query=a%20b&com=.com", source);
    EXPECT_EQ(bad.status, 200);
    EXPECT_EQ(source.calls, 0);
    EXPECT_NE(bad.logDetail.find("free=0"), std::string::npos);
    CheckReply good = HandleCheckBody("query=ab&com=.com&net=.net", source);
    EXPECT_EQ(source.calls, 1);
    EXPECT_EQ(good.logDetail, "name=\"ab\" tlds=.com,.net free=2");
}

TEST(Handler, LogNameIsUtf8OnOneLine) {
    EXPECT_EQ(NameForLog(kChinese), "\xE4\xB8\xAD\xE6\x96\x87");
    EXPECT_EQ(NameForLog("a\nb\"c\\"), "a\\x0Ab\\x22c\\x5C");
}

}  // namespace
}  // namespace vorquel::checkd
