// The parts of the check service below HTTP: form reading, name rules, the
// page writer with its reasons, and the handler.
#include <gtest/gtest.h>

#include <optional>

#include "availability/query_name.h"
#include "protocol/check_form.h"
#include "runtime/gbk.h"
#include "search/check_request.h"
#include "search/free_domains.h"
#include "service/engine_source.h"
#include "service/form.h"
#include "service/handler.h"
#include "service/pace_log.h"
#include "service/page.h"

namespace vorquel::checkd {
namespace {

using availability::IsDomainLabel;
using availability::Layer;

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
        {kChinese + "123", true},
        {kChinese + "abc", false},  // Han with Latin letters: mixed scripts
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
        // Offline decides with the same validator as live: none of these is free anywhere.
        {Utf8ToGbk("abc。"), false},
        {Utf8ToGbk("ab\u3000c"), false},
        {"xn--e28h", false},
        {"ab--c", false},
        // Mapped as browsers map them, then checked as the names they stand for.
        {Utf8ToGbk("ＡＢＣ"), true},
        {Utf8ToGbk("①"), true},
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

// The page writer and the window's reader agree: the window lists exactly the
// domains the page marks free, whichever suffixes are taken around them.
TEST(Page, TheWindowListsExactlyTheFreeDomains) {
    using A = Verdict;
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
        EXPECT_EQ(FreeDomainsOnPage(
                      c.name, WriteCheckPage(c.name, c.suffixes, VerdictsOnly(c.answers).answers)),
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
    std::string page = WriteCheckPage("a b", {".com"}, VerdictsOnly({Verdict::Free}).answers);
    EXPECT_EQ(page.find(AvailabilityMarker()), std::string::npos);
    EXPECT_EQ(page.find("=>"), std::string::npos);
}

TEST(Page, MissingAnswersCountAsUnknown) {
    std::string page =
        WriteCheckPage("abc", {".com", ".net"}, VerdictsOnly({Verdict::Free}).answers);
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

Evidence Said(Verdict verdict, Layer layer, availability::Reason reason) {
    Evidence e;
    e.verdict = verdict;
    e.layer = layer;
    e.reason = reason;
    return e;
}

// After the heading each domain says why in a few words; the page's shape
// before the heading stays as the window reads it.
TEST(Page, TakenAndUncheckedDomainsSayWhy) {
    const std::vector<std::string> suffixes = {".com",    ".net",    ".org",   ".cn",
                                               ".com.cn", ".net.cn", ".org.cn"};
    const std::vector<Evidence> answers = {
        Said(Verdict::Taken, Layer::Dns, availability::Reason::Delegated),
        Said(Verdict::Taken, Layer::Rdap, availability::Reason::Registered),
        Said(Verdict::Free, Layer::Rdap, availability::Reason::NotFound),
        Said(Verdict::Taken, Layer::Whois, availability::Reason::Reserved),
        Said(Verdict::Unknown, Layer::Whois, availability::Reason::RateLimited),
        Said(Verdict::Unknown, Layer::Whois, availability::Reason::TimedOut),
        Said(Verdict::Unknown, Layer::None, availability::Reason::NotChecked),
    };
    std::string page = GbkToUtf8(WriteCheckPage("abc", suffixes, answers));
    std::size_t heading = page.find(GbkToUtf8(TakenHeading()));
    ASSERT_NE(heading, std::string::npos);
    EXPECT_LT(page.find("<li>abc.org=> "), heading);
    const char* lines[] = {
        "<li>abc.com 已被注册 (DNS)</li>",
        "<li>abc.net 已被注册 (RDAP)</li>",
        "<li>abc.cn 已被注册 (WHOIS)</li>",
        "<li>abc.com.cn 检测超时或无法确定 (限速)</li>",
        "<li>abc.net.cn 检测超时或无法确定 (超时)</li>",
        "<li>abc.org.cn 检测超时或无法确定 (未检测)</li>",
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        EXPECT_GT(page.find(line), heading);
    }
    EXPECT_EQ(page.find("=>"), page.rfind("=>"));  // the one free entry only
}

// Every reason a domain may stay undecided for is explained on the page, the
// reasons of the RDAP, DNS and WHOIS layers' odd answers as well as the common
// ones: "检测超时或无法确定" alone would leave the user guessing.
TEST(Page, EveryUndecidedReasonIsExplained) {
    using availability::Reason;
    const std::pair<Reason, const char*> cases[] = {
        {Reason::BadAnswer, " (无法识别的答复)"},
        {Reason::UnexpectedAnswer, " (注册局答复异常)"},
        {Reason::FetchError, " (查询出错)"},
        {Reason::NotCovered, " (无查询来源)"},
        {Reason::NoKnownWording, " (不认识该注册局的答复)"},
        {Reason::ReferralFailed, " (找不到查询服务器)"},
        {Reason::NotRegistrySuffix, " (不是注册局的后缀)"},
        {Reason::InvalidName, " (注册局认为名称无效)"},
        {Reason::NoNameServers, " (无法连接)"},
        {Reason::InternalError, " (内部错误)"},
    };
    const std::string unchecked = GbkToUtf8(std::string(protocol::kUncheckedWording));
    for (const auto& [reason, shown] : cases) {
        SCOPED_TRACE(availability::ReasonWords(reason));
        EXPECT_EQ(ReasonText(Said(Verdict::Unknown, Layer::Rdap, reason)), unchecked + shown);
    }
}

// While busy, the log says once a minute how each registry server is asked.
TEST(PaceLog, ReportsEachServerOnceAnIntervalWhileBusy) {
    using namespace std::chrono_literals;
    int reports = 0;
    std::vector<std::string> lines;
    const auto start = PaceLog::Clock::now();
    PaceLog log(
        [&] {
            ++reports;
            availability::ServerPace pace;
            pace.key = "rdap:rdap.example.com";
            pace.rate = 12.5;
            pace.answered = 30;
            pace.refused = 2;
            return std::vector<availability::ServerPace>{pace};
        },
        [&](const std::string& line) { lines.push_back(line); }, 60s, start);
    log.Tick(start + 59s);
    EXPECT_EQ(reports, 0) << "not before the interval";
    log.Tick(start + 60s);
    log.Tick(start + 61s);
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(lines, (std::vector<std::string>{"pace rdap.example.com (RDAP): 30 answered, 2 "
                                               "refused for the pace, 0 timed out; learned "
                                               "rate 12.5/s"}));
    log.Tick(start + 120s);
    EXPECT_EQ(reports, 2);
}

class EverythingFree : public AvailabilitySource {
  public:
    FormAnswers Check(std::string_view, const std::vector<std::string>& suffixes) override {
        ++calls;
        return VerdictsOnly(std::vector<Verdict>(suffixes.size(), Verdict::Free));
    }
    int calls = 0;
};

class Saturated : public AvailabilitySource {
  public:
    FormAnswers Check(std::string_view, const std::vector<std::string>&) override {
        FormAnswers busy;
        busy.busyRetryAfter = std::chrono::seconds(7);
        return busy;
    }
};

TEST(Handler, SaturatedSourceIsAnswered503WithRetryAfter) {
    Saturated source;
    CheckReply reply = HandleCheckBody("query=ab&com=.com", source);
    EXPECT_EQ(reply.status, 503);
    EXPECT_EQ(reply.retryAfter, "7");
    EXPECT_EQ(reply.body.find(AvailabilityMarker()), std::string::npos);
}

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

// Logged text never carries a byte outside printable ASCII: no forged line,
// no terminal escape.
TEST(Handler, LoggedTextIsPrintableAsciiOnOneLine) {
    EXPECT_EQ(NameForLog(kChinese), "\\xE4\\xB8\\xAD\\xE6\\x96\\x87");
    EXPECT_EQ(NameForLog("a\nb\"c\\"), "a\\x0Ab\\x22c\\x5C");
    availability::Decision d;
    d.asciiDomain = "abc.com";
    d.evidence = Said(Verdict::Taken, Layer::Whois, availability::Reason::Registered);
    d.evidence.detail = "line\r\nforged \x1B[31m";
    std::string line = DecisionLogLine(d);
    EXPECT_EQ(line,
              "  domain=\"abc.com\" verdict=taken layer=whois reason=\"registered\" "
              "status=\"line\\x0D\\x0Aforged \\x1B[31m\"");
}

}  // namespace
}  // namespace vorquel::checkd
