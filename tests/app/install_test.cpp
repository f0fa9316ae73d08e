// `cmake --install` of the build puts the programs, their data, the desktop
// entry and the icons where a Linux desktop looks for them; and the installed
// programs check names with the build and source trees out of their reach.
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/app/watched_program.h"
#include "tests/service/checkd_process.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Runs the command and gives its exit status and its output.
std::pair<int, std::string> RunCommand(const std::string& command) {
    std::string output;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return {-1, output};
    }
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        output += buffer;
    }
    return {pclose(pipe), output};
}

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// unshare --mount first makes every mount below "/" private, which needs "/" to
// be a mount point. In a chroot whose root is a plain folder it is not (the
// root's mount lies outside and is missing from mountinfo), and there no mount
// namespace can be cut off from the machine's own.
bool RootIsAMountPoint() {
    std::ifstream mountInfo("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mountInfo, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, mountPoint;
        if (fields >> id >> parent >> device >> root >> mountPoint && mountPoint == "/") {
            return true;
        }
    }
    return false;
}

// Installs the build into a fresh temporary prefix.
class Install : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* binDir = std::getenv("VORQUEL_BIN_DIR");
        const char* sourceDir = std::getenv("VORQUEL_SOURCE_DIR");
        ASSERT_NE(binDir, nullptr);
        ASSERT_NE(sourceDir, nullptr);
        buildDir_ = std::string(binDir) + "/..";
        sourceDir_ = sourceDir;
        ASSERT_TRUE(prefix_.isValid());
        const auto [status, output] = RunCommand("'" CMAKE_COMMAND_PATH "' --install '" +
                                                 buildDir_ + "' --prefix '" + Root() + "'");
        ASSERT_EQ(status, 0) << output;
    }
    std::string Root() const { return prefix_.path().toStdString(); }

    std::string buildDir_;
    std::string sourceDir_;
    QTemporaryDir prefix_;
};

TEST_F(Install, PutsProgramsDataDesktopEntryAndIconsUnderThePrefix) {
    const QString root = prefix_.path();
    for (const char* name : {"vorquel", "vorquel-checkd"}) {
        const QFileInfo program(root + "/bin/" + name);
        EXPECT_TRUE(program.isFile() && program.isExecutable()) << name;
    }
    for (const char* name : {"sample-registry.txt", "whois-servers.conf", "pinyin-syllables.txt"}) {
        EXPECT_EQ(ReadAll(root + "/share/vorquel/" + name),
                  ReadAll(QString::fromStdString(sourceDir_) + "/data/" + name))
            << name;
    }

    const QByteArray entry = ReadAll(root + "/share/applications/vorquel.desktop");
    EXPECT_TRUE(entry.startsWith("[Desktop Entry]\n"));
    for (const char* line : {"\nType=Application\n", "\nExec=vorquel\n", "\nIcon=vorquel\n"}) {
        EXPECT_TRUE(entry.contains(line)) << line;
    }

    for (int size : {16, 48}) {
        const QString name =
            QStringLiteral("%1/share/icons/hicolor/%2x%2/apps/vorquel.png").arg(root).arg(size);
        const QImage icon(name);
        EXPECT_EQ(icon.size(), QSize(size, size)) << name.toStdString();
        EXPECT_TRUE(icon.hasAlphaChannel());
    }
    const QByteArray svg = ReadAll(root + "/share/icons/hicolor/scalable/apps/vorquel.svg");
    EXPECT_FALSE(svg.isEmpty());
    EXPECT_EQ(svg, ReadAll(QString::fromStdString(sourceDir_) + "/data/icons/vorquel.svg"));
}

// The installed window program, offscreen and with no check host, starts the
// installed service on the installed sample registry, which answers a check.
// It runs in a mount namespace of its own where empty folders cover the build
// and source trees, so that nothing of theirs can be found; where no such
// namespace can be made (a chroot whose root is no mount point), it runs with
// the trees in sight and the same checks.
TEST_F(Install, InstalledProgramsCheckANameWithoutTheBuildTree) {
    const std::string program = Root() + "/bin/vorquel";
    std::vector<std::string> argv = {program};
    if (RootIsAMountPoint()) {
        ASSERT_EQ(access("/usr/bin/unshare", X_OK), 0)
            << "unshare is missing: install the Debian package util-linux";
        // A user other than root needs a user namespace to own the mount namespace.
        argv = {"/usr/bin/unshare", "--mount"};
        if (geteuid() != 0) {
            argv.push_back("--map-root-user");
        }
        argv.insert(argv.end(),
                    {"/bin/sh", "-c",
                     "mount -t tmpfs out-of-reach \"$1\" && mount -t tmpfs out-of-reach \"$2\" "
                     "&& test ! -e \"$1/bin\" && exec \"$3\"",
                     "sh", buildDir_, sourceDir_, program});
    } else {
        std::fprintf(stderr,
                     "note: / is not a mount point here (a chroot), so the build and source "
                     "trees cannot be covered; the installed programs run with them in sight\n");
    }
    vorquel::testing::WatchedProgram window;
    ASSERT_TRUE(window.Start(argv, {{"VORQUEL_OFFLINE", "1"}, {"QT_QPA_PLATFORM", "offscreen"}},
                             {"VORQUEL_CHECK_HOST", "VORQUEL_BIN_DIR", "VORQUEL_SOURCE_DIR"}));
    const std::optional<std::string> address =
        window.AwaitLine("vorquel: check service on ", Clock::now() + 60s);
    ASSERT_TRUE(address.has_value()) << "no service started:\n" << window.Log();

    // The sample registry holds abc.com and abc.org; the service read it from the prefix.
    const vorquel::checkd::testing::Reply reply = vorquel::checkd::testing::Post(
        "http://" + *address + "/whois/mcheck.net", "query=abc&com=.com&net=.net&org=.org");
    EXPECT_EQ(reply.status, 200);
    EXPECT_NE(reply.body.find("abc.net=>"), std::string::npos) << reply.body;
    EXPECT_EQ(reply.body.find("abc.com=>"), std::string::npos) << reply.body;
    EXPECT_NE(window.Log().find("registry " + Root() + "/share/vorquel/sample-registry.txt"),
              std::string::npos)
        << window.Log();

    const std::optional<int> status = window.SignalAndWait(SIGTERM, Clock::now() + 30s);
    ASSERT_TRUE(status.has_value()) << window.Log();
}

}  // namespace
