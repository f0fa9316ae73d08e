/*
 * Tests the pieces of the name check one at a time. The check parameters come from the ticked
 * boxes of a FakeWindow, the request body and URL are built from them, and the answer page is read
 * by ListFreeDomains, which adds free domains as rows, and by UncheckedDomainsOnPage, which counts
 * undecided entries. The page constants are compared with GBK made from readable UTF-8, and Page
 * builds answer pages around kMarker and kHeading. Control names are checked against
 * kControlNames, and an unknown one stops debug builds.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "protocol/check_form.h"
#include "runtime/gbk.h"
#include "search/free_domains.h"
#include "search/name_check.h"
#include "search/tld_table.h"
#include "tests/search/fake_window.h"

namespace vorquel {
namespace {

using testing::FakeWindow;

// Written from the readable text, so a wrong byte in the shared constants shows.
const Text kMarker = Utf8ToGbk("立即注册");
const Text kHeading = Utf8ToGbk("您选择的域名中有下列检测超时或已经被注册");

TEST(CheckProtocol, PageMarkersAreTheGbkOfTheirText) {
    EXPECT_EQ(Text(protocol::kAvailabilityMarker), kMarker);
    EXPECT_EQ(Text(protocol::kTakenListHeading), kHeading);
    EXPECT_EQ(Text(protocol::kUncheckedWording), Utf8ToGbk("检测超时或无法确定"));
    EXPECT_EQ(Text(protocol::kInvalidNameWording), Utf8ToGbk("名称无效，未检测"));
    EXPECT_EQ(protocol::kSubmitField,
              ConcatText({"&Submit=", EncodeFormValue(Utf8ToGbk("再次查询"))}));
}

// Parameters follow table order, not the order the boxes were ticked, so orgcn ticked before com
// still comes after it. The box "COMCN选择框" gives the parameter "comcn", and no ticked box gives
// "".
TEST(TldParameters, FollowTheTickedBoxesInTableOrder) {
    struct Case {
        std::vector<const char*> ticked;
        const char* expected;
    };
    const Case cases[] = {
        {{}, ""},
        {{"com选择框", "cn选择框"}, "&com=.com&cn=.cn"},
        {{"orgcn选择框", "com选择框"}, "&com=.com&orgcn=.org.cn"},
        {{"com选择框", "net选择框", "org选择框", "cn选择框", "COMCN选择框", "netcn选择框",
          "orgcn选择框"},
         "&com=.com&net=.net&org=.org&cn=.cn&comcn=.com.cn&netcn=.net.cn&orgcn=.org.cn"},
    };
    for (const Case& c : cases) {
        FakeWindow window;
        for (const char* box : c.ticked)
            window.ticked[box] = 1;
        EXPECT_EQ(BuildTldParameters(), c.expected);
    }
}

// The Submit field is a fixed encoded value placed after the name, then the TLD parameters; even
// an empty name keeps "query=".
TEST(CheckRequestBody, AsciiNameGivesTheDocumentedBody) {
    EXPECT_EQ(CheckRequestBody("abc", "&com=.com&cn=.cn"),
              "query=abc&Submit=%D4%D9%B4%CE%B2%E9%D1%AF&com=.com&cn=.cn");
    EXPECT_EQ(CheckRequestBody("", ""), "query=&Submit=%D4%D9%B4%CE%B2%E9%D1%AF");
}

// EncodeFormValue percent-encodes &, =, +, % and control bytes, turns a space into '+', leaves
// letters, digits and - . _ * as they are, and encodes each GBK byte. A name like "a&com=.com"
// therefore stays inside the query value and cannot add a field.
TEST(CheckRequestBody, NameCannotAddOrAlterFields) {
    struct Case {
        Text name;
        const char* encoded;
    };
    const Case cases[] = {
        {"a&com=.com", "a%26com%3D.com"},
        {"a+b c", "a%2Bb+c"},
        {"100%", "100%25"},
        {"x-y.z_w*", "x-y.z_w*"},
        {Utf8ToGbk("中文"), "%D6%D0%CE%C4"},
        {"\r\n", "%0D%0A"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EncodeFormValue(c.name), c.encoded) << c.name;
        EXPECT_EQ(CheckRequestBody(c.name, "&net=.net"),
                  ConcatText({"query=", c.encoded, "&Submit=%D4%D9%B4%CE%B2%E9%D1%AF&net=.net"}));
    }
}

// Without the variable the default local host and port are used; the variable is removed again at
// the end so later tests get the default.
TEST(CheckUrl, HostComesFromTheEnvironment) {
    unsetenv("VORQUEL_CHECK_HOST");
    EXPECT_EQ(CheckUrl(), "http://127.0.0.1:8043/whois/mcheck.net");
    setenv("VORQUEL_CHECK_HOST", "check.example:81", 1);
    EXPECT_EQ(CheckUrl(), "http://check.example:81/whois/mcheck.net");
    unsetenv("VORQUEL_CHECK_HOST");
}

// A page with the marker, the given entries before the heading and `after` behind it.
Text Page(const Text& before, const Text& after = "") {
    return ConcatText({"<html>", before, "<a>", kMarker, "</a><h3>", kHeading, "</h3>", after});
}

// An entry is the name, a suffix and "=>", matched case-sensitively, and it counts only before the
// heading on a page that has both the marker and the heading. Every suffix in the table is tried,
// whether or not its box is ticked. Each find goes on top, so com, found before net, ends up below
// it.
TEST(ListFreeDomains, ReadsTheEntriesBeforeTheHeading) {
    struct Case {
        const char* what;
        Text name;
        Text page;
        std::vector<Text> rows;  // top first
    };
    const Case cases[] = {
        {"two free, reverse table order",
         "abc",
         Page("abc.com=> abc.net=>"),
         {"abc.net", "abc.com"}},
        {"rows of unticked boxes are still looked for",
         "abc",
         Page("abc.org.cn=>"),
         {"abc.org.cn"}},
        {"tokens match case", "ABC", Page("abc.com=>"), {}},
        {"a token only after the heading", "abc", Page("", "abc.com=>"), {}},
        {"no marker, nothing", "abc", ConcatText({"abc.com=>", kHeading}), {}},
        {"marker but no heading, nothing", "abc", ConcatText({"abc.com=>", kMarker}), {}},
        {"an empty page", "abc", "", {}},
        {"=> ends every token", "abc", Page("abc.com.cn=>"), {"abc.com.cn"}},
        {"a GBK name", Utf8ToGbk("中文"), Page(Utf8ToGbk("中文.cn=>")), {Utf8ToGbk("中文.cn")}},
        {"a later entry of its own still counts",
         "net",
         Page("<li>net.net.cn=></li><li>net.cn=></li>"),
         {"net.net.cn", "net.cn"}},
    };
    for (const Case& c : cases) {
        FakeWindow window;
        ListFreeDomains(c.name, c.page);
        EXPECT_EQ(window.rows, c.rows) << c.what;
    }
}

// A token counts only where it starts an entry: the tail of a longer domain is
// another domain, whatever the name.
TEST(ListFreeDomains, TheTailOfALongerDomainIsNotAnEntry) {
    // A match must begin at the start of the page or after a byte that is none of a letter, digit,
    // hyphen or dot, and not the first byte of a GBK character. \xFF starts no character, so
    // "abc.com" after it counts. The empty name would match ".com=>" right after 'x', which is
    // inside "x.com" and so not the start of an entry.
    struct Case {
        const char* what;
        Text name;
        Text before;             // the page's entries before the heading
        std::vector<Text> rows;  // top first
    };
    const Case cases[] = {
        {"net.cn inside net.net.cn", "net", "<li>net.net.cn=>", {"net.net.cn"}},
        {"com.cn inside com.com.cn", "com", "<li>com.com.cn=>", {"com.com.cn"}},
        {"a tail of the name", "et", "<li>net.net=>", {}},
        {"after a letter", "abc", "<li>xabc.com=>", {}},
        {"after a capital", "abc", "<li>Xabc.com=>", {}},
        {"after a digit", "abc", "<li>9abc.com=>", {}},
        {"after a hyphen", "abc", "<li>x-abc.com=>", {}},
        {"after a dot", "abc", "<li>x.abc.com=>", {}},
        {"after a Chinese character of a longer label",
         Utf8ToGbk("文"),
         Utf8ToGbk("<li>中文.cn=>"),
         {}},
        {"the name's first byte is the second byte of a character",
         "abc",
         "<li>\xB0"
         "abc.com=>",
         {}},
        // 中文 is D6D0 CEC4: the name D0CEC4 begins on the second byte of 中.
        {"a name starting on the second byte of a character",
         "\xD0\xCE\xC4",
         "<li>\xD6\xD0\xCE\xC4.cn=>",
         {}},
        {"the empty name: a whole entry is no bare suffix", "", "<li>x.com=>", {}},
        {"at the very start of the page", "abc", "abc.com=>", {"abc.com"}},
        {"after a space", "abc", "<li> abc.com=>", {"abc.com"}},
        {"after a byte that starts no character",
         "abc",
         "<li>\xFF"
         "abc.com=>",
         {"abc.com"}},
        {"the same name as an entry of its own later on",
         Utf8ToGbk("文"),
         Utf8ToGbk("<li>中文.cn=></li><li>文.cn=></li>"),
         {Utf8ToGbk("文.cn")}},
    };
    // Each case gets a fresh window, so its rows start empty.
    for (const Case& c : cases) {
        FakeWindow window;
        // The raw page, without Page's "<html>" in front, so the start-of-page case holds.
        ListFreeDomains(c.name, ConcatText({c.before, "<a>", kMarker, "</a>", kHeading}));
        EXPECT_EQ(window.rows, c.rows) << c.what;
    }
}

// Gives -1 when the heading is missing. Otherwise it counts the <li> entries after the heading
// whose text after the domain carries the unchecked or the invalid-name wording. A domain that
// itself spells the wording but is marked taken counts 0, and entries before the heading are not
// read.
TEST(UncheckedDomainsOnPage, CountsTheEntriesThePageCouldNotDecide) {
    const Text li = "<li>";
    const Text end = "</li>\n";
    struct Case {
        const char* what;
        Text page;
        int unchecked;
    };
    const Case cases[] = {
        {"no heading: the page reports nothing", Utf8ToGbk("<li>abc.com 检测超时或无法确定</li>"),
         -1},
        {"all taken",
         ConcatText({kHeading, li, Utf8ToGbk("abc.com 已被注册 (RDAP)"), end, li,
                     Utf8ToGbk("abc.net 已被注册"), end}),
         0},
        {"undecided, with and without the reason",
         ConcatText({kHeading, li, Utf8ToGbk("abc.com 检测超时或无法确定 (限速)"), end, li,
                     Utf8ToGbk("abc.net 检测超时或无法确定"), end, li,
                     Utf8ToGbk("abc.org 已被注册 (WHOIS)"), end}),
         2},
        {"an invalid name counts for every suffix",
         ConcatText({kHeading, li, Utf8ToGbk("a b.com 名称无效，未检测"), end, li,
                     Utf8ToGbk("a b.net 名称无效，未检测"), end}),
         2},
        {"a name spelling the wording is still taken",
         ConcatText({kHeading, li, Utf8ToGbk("检测超时或无法确定.com 已被注册 (DNS)"), end}), 0},
        {"entries before the heading are not read",
         ConcatText({li, Utf8ToGbk("abc.com 检测超时或无法确定"), end, kHeading}), 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UncheckedDomainsOnPage(c.page), c.unchecked) << c.what;
    }
}

// Every call inserts its rows at the top and keeps those already there, so xyz's rows end up above
// abc's, and a repeated name is listed twice.
TEST(ListFreeDomains, LaterNamesStandAboveEarlierOnes) {
    FakeWindow window;
    ListFreeDomains("abc", Page("abc.com=>"));
    ListFreeDomains("abc", Page("abc.com=>"));
    ListFreeDomains("xyz", Page("xyz.net=> xyz.com=>"));
    EXPECT_EQ(window.rows, (std::vector<Text>{"xyz.net", "xyz.com", "abc.com", "abc.com"}));
}

// Every name in kControlNames is accepted, while a trailing space, different case, an empty string
// or null is rejected. EXPECT_DEBUG_DEATH expects the misspelt SetCaption to die in debug builds
// and only to run in others.
TEST(ControlNames, AnUnknownNameIsAFaultNotASilentNoOp) {
    for (std::string_view name : kControlNames) {
        EXPECT_TRUE(IsControlName(std::string(name).c_str())) << name;
    }
    for (const char* name :
         {"标签9", "com选择框 ", "COM选择框", "", static_cast<const char*>(nullptr)}) {
        EXPECT_FALSE(IsControlName(name)) << (name ? name : "null");
    }
    FakeWindow window;
    // Debug builds (the sanitizer builds) stop at the misspelt name; others go on.
    EXPECT_DEBUG_DEATH(SetCaption("标签9", "x"), "unknown control name");
}

}  // namespace
}  // namespace vorquel
