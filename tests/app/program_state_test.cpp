// What the program frees at its end, and what it leaves alone.
#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "app/next_answers.h"
#include "app/program_state.h"
#include "http/request_globals.h"
#include "runtime/gbk.h"
#include "search/controls.h"
#include "search/dictionary_state.h"

namespace vorquel {
namespace {

TEST(ReleaseGlobals, FreesTheSixRequestGlobalsOnly) {
    g_reqUrl = "http://127.0.0.1:8080/whois/mcheck.net";
    g_reqMethod = "POST";
    g_reqProxy = "127.0.0.1:3128";
    g_reqHeaders = "Accept: */*\r\n";
    g_reqBody = std::string(4096, 'q');
    g_response = ByteBuffer(std::string("page\0body", 9));
    g_dictFile = 7;
    g_dictCount = 12;
    g_worker.store(1);

    ReleaseGlobals();

    EXPECT_TRUE(g_reqUrl.empty());
    EXPECT_TRUE(g_reqMethod.empty());
    EXPECT_TRUE(g_reqProxy.empty());
    EXPECT_TRUE(g_reqHeaders.empty());
    EXPECT_TRUE(g_reqBody.empty());
    EXPECT_EQ(g_reqBody.capacity(), std::string().capacity());  // memory given back
    EXPECT_TRUE(g_response.IsNone());
    EXPECT_EQ(g_dictFile, 7);
    EXPECT_EQ(g_dictCount, 12);
    EXPECT_EQ(g_worker.load(), 1);

    // With nothing set it has nothing to free; a second call is harmless.
    ReleaseGlobals();
    EXPECT_TRUE(g_reqUrl.empty());
    EXPECT_TRUE(g_response.IsNone());
    g_dictFile = 0;
    g_dictCount = 0;
    g_worker.store(0);
}

// Runs at the very end, after ReleaseGlobals (exit routines run in reverse order
// of registration, and this one is registered before ProgramEntry's).
void ReportGlobalsAtExit() {
    const bool released = g_reqUrl.empty() && g_reqBody.empty() && g_response.IsNone();
    const bool dictionaryKept = g_dictFile == 3 && g_dictCount == 9;
    std::fprintf(stderr, "%s %s\n", released ? "released" : "kept",
                 dictionaryKept ? "dictionary-kept" : "dictionary-changed");
}

// Closes the window as soon as the loop runs, the way the exit button does.
void CloseWindowOnceRunning() {
    QTimer::singleShot(0, [] { DestroyWindow(); });
}

// The program with request texts, a response and a loaded dictionary in the
// globals, closed as soon as its loop runs.
[[noreturn]] void RunProgramWithGlobalsSet() {
    std::atexit(ReportGlobalsAtExit);
    g_reqUrl = "http://127.0.0.1:1/whois/mcheck.net";
    g_reqBody = "query=abc";
    g_response = ByteBuffer("<html>");
    g_dictFile = 3;
    g_dictCount = 9;
    qAddPreRoutine(CloseWindowOnceRunning);
    char name[] = "vorquel";
    char* argv[] = {name, nullptr};
    ProgramEntry(1, argv);
}

TEST(ProgramEntryDeathTest, ClosingTheWindowEndsWithCodeZeroAfterReleasingTheGlobals) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RunProgramWithGlobalsSet(), testing::ExitedWithCode(0), "released dictionary-kept");
}

// Prints the message boxes the program showed, for the parent of a death test.
void ReportMessagesAtExit() {
    for (const AnsweredMessage& m : NextAnswers::TakeMessages()) {
        std::fprintf(stderr, "message box: %s|buttons %d\n", m.text.toUtf8().constData(),
                     static_cast<int>(m.buttons));
    }
}

// The program on a C library without GBK: the service never starts (it would
// print its address), and no window opens (it would wait to be closed).
[[noreturn]] void RunProgramWithoutGbk() {
    std::atexit(ReportMessagesAtExit);
    MakeGbkConverterUnavailableForTesting(true);
    NextAnswers::QueueMessageDismissal();
    char name[] = "vorquel";
    char* argv[] = {name, nullptr};
    ProgramEntry(1, argv);
}

TEST(ProgramEntryDeathTest, WithoutAGbkConverterItRefusesToStartAndSaysWhy) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_TRUE(GbkConverterAvailable());
    EXPECT_EXIT(RunProgramWithoutGbk(), testing::ExitedWithCode(1),
                "iconv cannot convert GBK(.|\n)*message box: 系统的 iconv 不支持 GBK \\(CP936\\) "
                "编码，程序无法运行。\\|buttons 1024");
}

}  // namespace
}  // namespace vorquel
