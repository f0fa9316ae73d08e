/*
 * Tests drive the search command against a scripted local HTTP server that stands in for the check
 * host, through a fake window whose ticked boxes, edit contents, list rows and caption history the
 * tests set and read. SetUp points VORQUEL_CHECK_HOST at the server and shortens the per-check
 * time limit, and TearDown undoes both. Each test queues replies, loads a dictionary through the
 * load command, runs OnSearchClick, and then compares the request bodies, the rows listed and the
 * "标签4" progress captions. Two tests create a QCoreApplication so that a polling timer can run
 * commands inside the wait of the first request.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <functional>

#include "http/timed_request.h"
#include "runtime/files.h"
#include "runtime/gbk.h"
#include "search/dictionary.h"
#include "search/dictionary_state.h"
#include "search/name_check.h"
#include "search/search_run.h"
#include "tests/search/dictionary_folder.h"
#include "tests/search/fake_window.h"
#include "tests/support/scripted_http_server.h"

namespace vorquel {
namespace {

using namespace std::chrono_literals;
using testing::FakeWindow;
using testing::RequestBody;
using testing::ScriptedHttpServer;
using testing::ScriptedReply;

// An answer page on which the given entries stand as free.
std::string FreePage(const std::string& entries) {
    // The entries come before the link and the h3 heading, and the link text and heading are
    // converted to GBK, so the whole page is built as GBK bytes like the captions compared below.
    return ConcatText({"<html><body>", entries, "<a href=\"#\">", Utf8ToGbk("立即注册"), "</a><h3>",
                       Utf8ToGbk("您选择的域名中有下列检测超时或已经被注册"),
                       "</h3></body></html>"});
}

std::string Query(const std::string& name) {
    // This is the body one name is expected to produce before its suffix fields; each test appends
    // fields such as "&com=.com" for the boxes it ticks.
    return "query=" + name + "&Submit=%D4%D9%B4%CE%B2%E9%D1%AF";
}

class SearchRunTest : public testing::DictionaryFolderTest {
  protected:
    void SetUp() override {
        DictionaryFolderTest::SetUp();
        // The server's port is only known at run time, so the host is set for each test; the final
        // 1 overwrites any value left by an earlier test.
        setenv("VORQUEL_CHECK_HOST", ("127.0.0.1:" + std::to_string(server_.Port())).c_str(), 1);
        // The limit is in seconds, as the 60-second test further down shows; TearDown resets it by
        // passing 0.
        SetCheckTimeLimitForTesting(10);
    }
    void TearDown() override {
        SetCheckTimeLimitForTesting(0);
        unsetenv("VORQUEL_CHECK_HOST");
        DictionaryFolderTest::TearDown();
    }
    void LoadDictionary(const std::string& bytes, const std::string& fileName = "d.txt") {
        // The bytes are written into the test folder, and the fake window hands that path to the
        // load command that follows.
        window_.nextFileName = WriteDictionary(fileName, bytes);
        OnLoadDictionaryClick();
    }
    std::vector<std::string> Bodies() const {
        std::vector<std::string> bodies;
        // Requests() keeps whole raw requests; only their bodies are compared, so headers and the
        // request line play no part in the expectations.
        for (const std::string& raw : server_.Requests())
            bodies.push_back(RequestBody(raw));
        return bodies;
    }
    // Runs `action` on this thread, inside the wait of the first request that reaches the server.
    void DuringFirstRequest(std::function<void()> action) {
        // The timer is parented to the application instance, so a QCoreApplication must exist
        // before this is called; only the two tests that build one use it.
        auto* poll = new QTimer(QCoreApplication::instance());
        QObject::connect(poll, &QTimer::timeout, [this, poll, action] {
            if (server_.Requests().empty())
                return;
            // Stopping the timer before the action runs keeps an event loop re-entered by the
            // action from firing this lambda a second time.
            poll->stop();
            poll->deleteLater();
            action();
        });
        poll->start(1);
    }

    ScriptedHttpServer server_;
    FakeWindow window_;
};

TEST_F(SearchRunTest, DictionaryModeChecksEveryLineInOrderWithProgress) {
    server_.Push(ScriptedReply::Body(FreePage("a.com=>")));
    server_.Push(ScriptedReply::Body(FreePage("b.net=>")));
    server_.Push(ScriptedReply::Body(FreePage("c.com=> c.org=>")));
    LoadDictionary("a\r\nb\r\nc\r\n");
    window_.ticked["选择框1"] = 1;
    window_.ticked["com选择框"] = 1;
    window_.ticked["net选择框"] = 1;
    // The leftover row must be gone afterwards, which shows that a dictionary run empties the list
    // before it checks anything.
    window_.rows = {"left.over"};

    OnSearchClick();

    const std::string tlds = "&com=.com&net=.net";
    EXPECT_EQ(Bodies(),
              (std::vector<std::string>{Query("a") + tlds, Query("b") + tlds, Query("c") + tlds}));
    // New finds go to the top of the list, so even within one page the order flips: c's page lists
    // c.com then c.org, and c.org ends up above it.
    EXPECT_EQ(window_.rows, (std::vector<Text>{"c.org", "c.com", "b.net", "a.com"}));
    std::vector<Text> progress;
    for (auto& [control, caption] : window_.captionHistory)
        if (control == "标签4")
            progress.push_back(caption);
    EXPECT_EQ(progress, (std::vector<Text>{Utf8ToGbk("已处理:1个"), Utf8ToGbk("已处理:2个"),
                                           Utf8ToGbk("已处理:3个")}));
    EXPECT_FALSE(DictionaryHasMoreNames()) << "the run closes its dictionary";
}

// A page with the given free entries, and after the heading the given entries.
std::string PageWithUnchecked(const std::string& freeEntries, const std::string& afterHeading) {
    // Unlike FreePage, this page has an h2 heading followed by a list, and the entries after the
    // heading are converted to GBK as well.
    return ConcatText({"<html><body>", freeEntries, "<a href=\"#\">", Utf8ToGbk("立即注册"),
                       "</a><h2>", Utf8ToGbk("您选择的域名中有下列检测超时或已经被注册"),
                       "</h2><ul>", Utf8ToGbk(afterHeading), "</ul></body></html>"});
}

// Domains the service could not decide, and names whose request failed, are
// counted in the progress caption: a run cut short by rate limits must not
// look like one that found little.
TEST_F(SearchRunTest, TheCaptionCountsWhatWentUnchecked) {
    // Traced with com and net ticked: a leaves a.net undecided, so the count is 1; b's two domains
    // are both decided, so it stays 1; c's 503 leaves both of its suffixes unchecked, so it
    // becomes 3.
    server_.Push(ScriptedReply::Body(
        PageWithUnchecked("a.com=>", "<li>a.net 检测超时或无法确定 (限速)</li>\n")));
    server_.Push(ScriptedReply::Body(
        PageWithUnchecked("", "<li>b.com 已被注册 (RDAP)</li>\n<li>b.net 已被注册</li>\n")));
    // A request that fails outright counts every ticked suffix of that name as unchecked, which
    // here is two.
    ScriptedReply failed = ScriptedReply::Body("busy");
    failed.status = "503 Service Unavailable";
    server_.Push(failed);
    LoadDictionary("a\r\nb\r\nc\r\n");
    window_.ticked["选择框1"] = 1;
    window_.ticked["com选择框"] = 1;
    window_.ticked["net选择框"] = 1;

    OnSearchClick();

    std::vector<Text> progress;
    for (auto& [control, caption] : window_.captionHistory)
        if (control == "标签4")
            progress.push_back(caption);
    EXPECT_EQ(progress, (std::vector<Text>{Utf8ToGbk("已处理:1个 (未检测:1)"),
                                           Utf8ToGbk("已处理:2个 (未检测:1)"),
                                           Utf8ToGbk("已处理:3个 (未检测:3)")}));
    EXPECT_EQ(window_.rows, (std::vector<Text>{"a.com"})) << "the list itself is as before";
}

TEST_F(SearchRunTest, SingleModeWritesTheCaptionOnlyWhenSomethingWentUnchecked) {
    window_.ticked["com选择框"] = 1;
    window_.ticked["net选择框"] = 1;
    window_.contents["编辑框2"] = "a";
    // The caption is preset so that a caption left untouched can be told apart from one that was
    // rewritten.
    window_.captions["标签4"] = Utf8ToGbk("已处理:");
    server_.Push(ScriptedReply::Body(PageWithUnchecked("a.com=>", "<li>a.net 已被注册</li>\n")));
    OnSearchClick();
    EXPECT_EQ(window_.captions["标签4"], Utf8ToGbk("已处理:")) << "all decided: untouched";

    server_.Push(ScriptedReply::Body(
        PageWithUnchecked("a.com=>", "<li>a.net 检测超时或无法确定 (超时)</li>\n")));
    OnSearchClick();
    EXPECT_EQ(window_.captions["标签4"], Utf8ToGbk("已处理:1个 (未检测:1)"));
    EXPECT_EQ(window_.rows, (std::vector<Text>{"a.com"}));
}

TEST_F(SearchRunTest, AUtf8DictionarySendsItsNamesInGbkAndSkipsWhatGbkCannotHold) {
    // Only two replies are queued because the line that GBK cannot hold is skipped and never sent;
    // the caption then counts two processed names, not three.
    server_.Push(ScriptedReply::Body(FreePage(Utf8ToGbk("中文.com=>"))));
    server_.Push(ScriptedReply::Body(FreePage("abc.com=>")));
    ::testing::internal::CaptureStderr();
    LoadDictionary(reinterpret_cast<const char*>(u8"中文\n한국\nabc\n"));
    ::testing::internal::GetCapturedStderr();
    window_.ticked["选择框1"] = 1;
    window_.ticked["com选择框"] = 1;

    OnSearchClick();

    // The first name is sent as percent-encoded bytes rather than as its UTF-8 text, while the
    // ASCII name goes as is.
    EXPECT_EQ(Bodies(), (std::vector<std::string>{Query("%D6%D0%CE%C4") + "&com=.com",
                                                  Query("abc") + "&com=.com"}));
    EXPECT_EQ(window_.rows, (std::vector<Text>{"abc.com", Utf8ToGbk("中文.com")}));
    EXPECT_EQ(window_.captions["标签4"], Utf8ToGbk("已处理:2个"));
}

TEST_F(SearchRunTest, DictionaryModeWithNothingLoadedOnlyEmptiesTheList) {
    window_.ticked["选择框1"] = 1;
    window_.rows = {"left.over"};
    OnSearchClick();
    EXPECT_TRUE(window_.rows.empty());
    // With no dictionary loaded, the run opens no connection and never writes a progress caption.
    EXPECT_EQ(server_.ConnectionCount(), 0u);
    EXPECT_TRUE(window_.captionHistory.empty());
}

TEST_F(SearchRunTest, SingleModeClosesTheDictionaryAndAClosedOneSendsNoEmptyNames) {
    // SetDefault answers every request with the same page, so the second click below could only be
    // told apart by the request count.
    server_.SetDefault(ScriptedReply::Body(FreePage("abc.cn=>")));
    LoadDictionary("x\r\ny\r\n");
    window_.contents["编辑框2"] = "abc";
    window_.ticked["cn选择框"] = 1;
    OnSearchClick();
    EXPECT_EQ(Bodies(), (std::vector<std::string>{Query("abc") + "&cn=.cn"}));
    EXPECT_EQ(window_.rows, (std::vector<Text>{"abc.cn"}));

    // The single-mode run closed the loaded dictionary, so ticking dictionary mode now finds no
    // names: it sends nothing and only empties the list.
    window_.ticked["选择框1"] = 1;
    OnSearchClick();
    EXPECT_EQ(server_.Requests().size(), 1u) << "no request for the closed dictionary";
    EXPECT_TRUE(window_.rows.empty());
}

TEST_F(SearchRunTest, ATimedOutCheckListsNothingAndTheRunGoesOn) {
    // With a one-second limit and a first reply that never answers, the first check must give up
    // so that the second name is still sent.
    SetCheckTimeLimitForTesting(1);
    server_.Push(ScriptedReply::Idle());
    server_.Push(ScriptedReply::Body(FreePage("b.com=>")));
    LoadDictionary("a\nb\n");
    window_.ticked["选择框1"] = 1;
    OnSearchClick();
    EXPECT_EQ(server_.Requests().size(), 2u);
    EXPECT_EQ(window_.rows, (std::vector<Text>{"b.com"}));
    EXPECT_EQ(window_.captions["标签4"], Utf8ToGbk("已处理:2个"));
}

TEST_F(SearchRunTest, NestedCommandsDuringAWaitingCheck) {
    int argc = 1;
    char name[] = "search_run_test";
    char* argv[] = {name, nullptr};
    // The application gives DuringFirstRequest's timer an instance to hang from and an event loop
    // to fire in; it lives until the test ends.
    QCoreApplication app(argc, argv);

    // Every answer arrives late enough for the nested commands to run inside the wait.
    ScriptedReply late = ScriptedReply::Body(FreePage("a.com=> n.com=> m.com=>"));
    // The 300 ms delay keeps the first request waiting well past the 1 ms poll, so the nested
    // commands run while it is still open.
    late.delay = 300ms;
    server_.SetDefault(late);
    LoadDictionary("a\r\nb\r\nc\r\n");
    window_.ticked["选择框1"] = 1;
    window_.ticked["com选择框"] = 1;

    bool nestedClickReturned = false;
    DuringFirstRequest([&] {
        // A second "搜 索" is ignored: the list is not emptied and nothing new is sent.
        window_.rows = {"kept"};
        OnSearchClick();
        nestedClickReturned = true;
        EXPECT_EQ(window_.rows, (std::vector<Text>{"kept"}));
        // Ticking a box or leaving dictionary mode changes nothing in the running search.
        window_.ticked["net选择框"] = 1;
        window_.ticked["选择框1"] = 0;
        // A dictionary loaded now supplies the remaining names, from its first line.
        LoadDictionary("n\r\nm\r\n", "new.txt");
    });
    OnSearchClick();

    EXPECT_TRUE(nestedClickReturned);
    EXPECT_EQ(Bodies(),
              (std::vector<std::string>{Query("a") + "&com=.com", Query("n") + "&com=.com",
                                        Query("m") + "&com=.com"}));
    // Every reply names a.com, n.com and m.com, yet only the checked name's own domain is listed,
    // so three requests give three rows. They sit above "kept", which was set after the run had
    // already emptied the list.
    EXPECT_EQ(window_.rows, (std::vector<Text>{"m.com", "n.com", "a.com", "kept"}));
}

TEST_F(SearchRunTest, ClosingTheWindowDuringAWaitEndsTheRunAtOnce) {
    int argc = 1;
    char name[] = "search_run_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    // With a 60-second limit, only the cancellation inside the nested action can end the wait
    // within the 30 s the test allows.
    SetCheckTimeLimitForTesting(60);
    server_.SetDefault(ScriptedReply::Idle());
    LoadDictionary("a\r\nb\r\nc\r\n");
    window_.ticked["选择框1"] = 1;
    DuringFirstRequest([&] {
        // The window is destroyed first and the pending request is then cancelled; the run must
        // notice both, stop after its one request and close the dictionary.
        window_.DestroyWindow();
        CancelTimedRequest();
    });
    auto start = std::chrono::steady_clock::now();
    OnSearchClick();
    auto took = std::chrono::steady_clock::now() - start;

    EXPECT_LT(took, 30s) << "the run must not wait out its 60-second limit";
    EXPECT_EQ(server_.Requests().size(), 1u);
    EXPECT_FALSE(SearchRunning());
    EXPECT_FALSE(DictionaryHasMoreNames()) << "the dictionary is still closed on the way out";
}

}  // namespace
}  // namespace vorquel
