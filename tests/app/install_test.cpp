// `cmake --install` of the build puts the program, its desktop entry and its
// icons where a Linux desktop looks for them.
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace {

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

TEST(Install, PutsProgramDesktopEntryAndIconsUnderThePrefix) {
    const char* binDir = std::getenv("VORQUEL_BIN_DIR");
    const char* sourceDir = std::getenv("VORQUEL_SOURCE_DIR");
    ASSERT_NE(binDir, nullptr);
    ASSERT_NE(sourceDir, nullptr);
    QTemporaryDir prefix;
    ASSERT_TRUE(prefix.isValid());

    const auto [status, output] =
        RunCommand("'" CMAKE_COMMAND_PATH "' --install '" + std::string(binDir) +
                   "/..' --prefix '" + prefix.path().toStdString() + "'");
    ASSERT_EQ(status, 0) << output;

    const QString root = prefix.path();
    const QFileInfo program(root + "/bin/vorquel");
    EXPECT_TRUE(program.isFile() && program.isExecutable());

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
    EXPECT_EQ(svg, ReadAll(QString::fromUtf8(sourceDir) + "/data/icons/vorquel.svg"));
}

}  // namespace
