// The search through the real window, driven by clicks and typing, against the
// real check service started on a free loopback port.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/next_answers.h"
#include "http/timed_request.h"
#include "runtime/gbk.h"
#include "search/search_run.h"
#include "tests/service/checkd_process.h"
#include "tests/support/scripted_http_server.h"
#include "tests/support/scripted_whois_server.h"
#include "window_fixture.h"

namespace vorquel {
namespace {

namespace fs = std::filesystem;
using checkd::testing::Checkd;

QString U(const char* utf8) {
    return QString::fromUtf8(utf8);
}

std::string ReadBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The taken domains of this test world.
constexpr const char* kRegistry =
    "abc.com\n"
    "abc.org\n"
    "b.net\n"
    "中文.com\n";

class SearchWindowTest : public WindowTest {
  protected:
    static void SetUpTestSuite() {
        suiteDir_ =
            fs::temp_directory_path() / ("vorquel-search-window-" + std::to_string(getpid()));
        fs::create_directories(suiteDir_);
        std::ofstream(suiteDir_ / "registry.txt") << kRegistry;
        service_ = new Checkd({"--registry", (suiteDir_ / "registry.txt").string()});
    }
    static void TearDownTestSuite() {
        delete service_;
        fs::remove_all(suiteDir_);
    }
    void SetUp() override {
        ASSERT_TRUE(service_->Started());
        setenv("VORQUEL_CHECK_HOST", service_->Address().c_str(), 1);
        dir_ = suiteDir_ / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(dir_);
        previousDir_ = fs::current_path();
        fs::current_path(dir_);  // the list file goes to the current folder
        WindowTest::SetUp();
    }
    void TearDown() override {
        WindowTest::TearDown();
        fs::current_path(previousDir_);
        NextAnswers::TakeMessages();
        NextAnswers::TakeFileDialogs();
    }

    void Click(const char* control) {
        QWidget* w = Control(control);
        ASSERT_NE(w, nullptr) << control;
        QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(4, w->height() / 2));
    }
    // Keys for ASCII; other characters arrive whole, as an input method commits them.
    void Type(const QString& text) {
        auto* edit = Control<QLineEdit>("编辑框2");
        for (QChar c : text) {
            if (c.unicode() < 0x80) {
                QTest::keyClick(edit, c.toLatin1());
            } else {
                edit->insert(c);
            }
        }
    }
    QStringList Rows() {
        QStringList rows;
        auto* list = Control<QTreeWidget>("超级列表框1");
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            rows << list->topLevelItem(i)->text(0);
        return rows;
    }
    QString Caption(const char* label) { return Control<QLabel>(label)->text(); }
    fs::path ListFile() { return dir_ / reinterpret_cast<const char*>(u8"列表文件.txt"); }

    static inline fs::path suiteDir_;
    static inline Checkd* service_ = nullptr;
    fs::path dir_;
    fs::path previousDir_;
};

TEST_F(SearchWindowTest, SingleModeListsTheFreeDomainsOfTheTypedName) {
    Click("com选择框");
    Click("net选择框");
    Click("org选择框");
    Type("abc");
    Click("按钮1");
    EXPECT_EQ(Rows(), QStringList{"abc.net"});

    // A Chinese name travels as GBK and comes back listed as it was typed.
    Control<QLineEdit>("编辑框2")->clear();
    Type(U("中文"));
    Click("cn选择框");
    Click("按钮1");
    EXPECT_EQ(Rows(), (QStringList{U("中文.cn"), U("中文.org"), U("中文.net")}));
}

TEST_F(SearchWindowTest, DictionaryModeChecksEveryNameWithProgress) {
    std::ofstream(dir_ / "names.txt", std::ios::binary) << "a\r\nb\r\nc\r\n";
    Click("com选择框");
    Click("net选择框");
    Click("选择框1");
    EXPECT_FALSE(Control("编辑框2")->isEnabled());
    EXPECT_TRUE(Control("按钮2")->isEnabled());

    NextAnswers::QueueFileDialog({false, QString::fromStdString((dir_ / "names.txt").string())});
    Click("按钮2");
    EXPECT_EQ(Caption("标签3"), U("3个准备搜索"));
    Click("按钮1");
    EXPECT_EQ(Caption("标签4"), U("已处理:3个"));
    // b.net is taken; the third name's domains stand at the top.
    EXPECT_EQ(Rows(), (QStringList{"c.net", "c.com", "b.com", "a.net", "a.com"}));
}

TEST_F(SearchWindowTest, LiveServiceListsOnlyWhatTheRegistrySaysIsFree) {
    using vorquel::testing::ScriptedWhoisServer;
    using WhoisReply = vorquel::testing::ScriptedWhoisReply;
    ScriptedWhoisServer verisign([](const std::string&, int) {
        return WhoisReply::Say("No match for domain \"ABC.COM\".\r\n");
    });
    ScriptedWhoisServer pir([](const std::string&, int) {
        return WhoisReply::Say("WHOIS LIMIT EXCEEDED - SEE WWW.PIR.ORG/WHOIS FOR DETAILS\r\n");
    });
    // Live is the default; DNS and RDAP off so that only these servers are asked.
    Checkd live({"--no-dns", "--no-rdap", "--whois-server", ".com=" + verisign.Address(),
                 "--whois-server", ".org=" + pir.Address(), "--whois-interval-ms=0"});
    ASSERT_TRUE(live.Started()) << live.Log();
    setenv("VORQUEL_CHECK_HOST", live.Address().c_str(), 1);

    Click("com选择框");
    Click("org选择框");
    Type("abc");
    Click("按钮1");
    EXPECT_EQ(Rows(), QStringList{"abc.com"}) << "a rate-limited answer is never listed as free";
    EXPECT_EQ(verisign.Queries().size(), 1u);
    EXPECT_EQ(pir.Queries().size(), 1u);
}

TEST_F(SearchWindowTest, SavingWritesTheRowsTopFirstAndReplacesTheFile) {
    Click("com选择框");
    Click("net选择框");
    Type("xyz");
    Click("按钮1");
    ASSERT_EQ(Rows(), (QStringList{"xyz.net", "xyz.com"}));

    for (int save = 0; save < 2; ++save) {
        NextAnswers::QueueMessageDismissal();
        Click("按钮3");
        EXPECT_EQ(ReadBytes(ListFile()), "xyz.net\r\nxyz.com\r\n") << "save " << save;
        auto messages = NextAnswers::TakeMessages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text, U("列表保存成功!"));
        EXPECT_TRUE(messages[0].title.isEmpty());
    }

    // A Chinese domain is written in GBK, and an empty list leaves an empty file.
    Control<QLineEdit>("编辑框2")->clear();
    Type(U("中文"));
    Click("com选择框");  // unticked now: only .net is asked
    Click("按钮1");
    NextAnswers::QueueMessageDismissal();
    Click("按钮3");
    EXPECT_EQ(ReadBytes(ListFile()), Utf8ToGbk("中文.net") + "\r\n");

    Click("net选择框");  // nothing ticked: the search lists nothing
    Click("按钮1");
    ASSERT_TRUE(Rows().isEmpty());
    NextAnswers::QueueMessageDismissal();
    Click("按钮3");
    EXPECT_TRUE(fs::exists(ListFile()));
    EXPECT_EQ(fs::file_size(ListFile()), 0u);
    EXPECT_EQ(NextAnswers::TakeMessages().size(), 2u);
}

TEST_F(SearchWindowTest, AFailedSaveShowsNoMessage) {
    fs::create_directory(ListFile());  // the name is taken by a folder: the write must fail
    NextAnswers::QueueMessageDismissal();
    Click("按钮3");
    EXPECT_TRUE(NextAnswers::TakeMessages().empty());
    EXPECT_TRUE(fs::is_directory(ListFile()));
    NextAnswers::TakeMessageDismissal();  // drop the unused answer
}

TEST_F(SearchWindowTest, AReadOnlyListIsNotWrittenAndALinkIsWrittenThrough) {
    Click("com选择框");
    Type("xyz");
    Click("按钮1");
    ASSERT_EQ(Rows(), (QStringList{"xyz.com"}));

    // chmod 444: left as it is, and the failed save shows nothing.
    { std::ofstream(ListFile(), std::ios::binary) << "mine"; }
    fs::permissions(ListFile(),
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    NextAnswers::QueueMessageDismissal();
    Click("按钮3");
    EXPECT_TRUE(NextAnswers::TakeMessages().empty());
    EXPECT_EQ(ReadBytes(ListFile()), "mine");
    NextAnswers::TakeMessageDismissal();  // drop the unused answer

    // A link to a list kept elsewhere: the list is replaced, the link kept.
    fs::remove(ListFile());
    fs::create_directory(dir_ / "lists");
    { std::ofstream(dir_ / "lists" / "kept.txt", std::ios::binary) << "old"; }
    fs::create_symlink("lists/kept.txt", ListFile());
    NextAnswers::QueueMessageDismissal();
    Click("按钮3");
    EXPECT_EQ(NextAnswers::TakeMessages().size(), 1u);
    EXPECT_TRUE(fs::is_symlink(ListFile()));
    EXPECT_EQ(ReadBytes(dir_ / "lists" / "kept.txt"), "xyz.com\r\n");
}

TEST_F(SearchWindowTest, CommandsDuringAWaitingCheckAndClosingEndTheRun) {
    // A check service that never answers keeps the first check waiting.
    testing::ScriptedHttpServer silent(testing::ScriptedReply::Idle());
    setenv("VORQUEL_CHECK_HOST", silent.HostPort().c_str(), 1);
    Click("com选择框");
    Type("abc");

    bool nestedRan = false;
    auto* poll = new QTimer(window_);
    QObject::connect(poll, &QTimer::timeout, [&, poll] {
        if (silent.Requests().empty())
            return;
        poll->stop();
        nestedRan = true;
        // A second search is ignored while the first waits.
        Click("按钮1");
        EXPECT_EQ(silent.Requests().size(), 1u);
        // The mode box still switches the controls.
        Click("选择框1");
        EXPECT_FALSE(Control("编辑框2")->isEnabled());
        // Saving writes the rows found so far: none.
        NextAnswers::QueueMessageDismissal();
        Click("按钮3");
        EXPECT_EQ(fs::file_size(ListFile()), 0u);
        // Closing by the frame cancels the request; the run ends at once.
        window_->close();
    });
    poll->start(1);

    auto start = std::chrono::steady_clock::now();
    Click("按钮1");
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(nestedRan);
    EXPECT_LT(took, std::chrono::seconds(30)) << "closing must not wait out the 90-second limit";
    EXPECT_FALSE(SearchRunning());
    EXPECT_FALSE(RequestInFlight());
    QTRY_VERIFY_WITH_TIMEOUT(window_.isNull(), 5000);  // the closed window deletes itself
}

}  // namespace
}  // namespace vorquel
