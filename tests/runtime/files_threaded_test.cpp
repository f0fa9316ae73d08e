// The table of open files used from two threads at once, as the request worker
// and the window thread do. Run under ThreadSanitizer too (label "threaded").
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "runtime/files.h"
#include "runtime/gbk.h"

namespace vorquel {
namespace {

namespace fs = std::filesystem;

TEST(FilesThreaded, TwoThreadsOpenReadWriteAndCloseAtOnce) {
    std::string pattern = (fs::temp_directory_path() / "vorquel-threads-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    const Text dict = Utf8ToGbk((dir / "dict.txt").string());
    ASSERT_TRUE(WriteWholeFile(dict, ToByteBuffer("a\r\nb\r\nc\r\n")));

    constexpr int kRounds = 300;
    std::atomic<int> workerFailures{0};
    std::atomic<FileNumber> shared{0};

    // The worker: a memory file per round, written and read back.
    std::thread worker([&] {
        for (int i = 0; i < kRounds; ++i) {
            FileNumber m = OpenMemoryFile();
            shared.store(m);
            const Text line = "line " + ToText(i);
            WriteText(m, line + "\r\n");
            RewindFile(m);
            if (ReadLine(m) != line || !AtFileEnd(m)) {
                ++workerFailures;
            }
            CloseFile(m);
        }
    });

    // The window thread: the dictionary opened, read and closed, while it also
    // pokes at whatever memory file the worker last had (open or closed).
    int mainFailures = 0;
    FileNumber last = 0;
    for (int i = 0; i < kRounds; ++i) {
        FileNumber f = OpenFile(dict, 1);
        if (f <= last) {
            ++mainFailures;  // numbers must keep increasing across both threads
        }
        last = f;
        if (ReadLine(f) != "a" || ReadLine(f) != "b" || ReadLine(f) != "c" || !AtFileEnd(f)) {
            ++mainFailures;
        }
        RewindFile(f);
        if (ReadAllText(f) != "a\r\nb\r\nc\r\n") {
            ++mainFailures;
        }
        CloseFile(f);
        AtFileEnd(shared.load());
    }
    worker.join();

    EXPECT_EQ(workerFailures.load(), 0);
    EXPECT_EQ(mainFailures, 0);
    fs::remove_all(dir);
}

// One thread closes a file while the other is still using the number: the
// late calls do nothing instead of touching freed memory.
TEST(FilesThreaded, CloseWhileTheOtherThreadReads) {
    for (int round = 0; round < 200; ++round) {
        FileNumber f = OpenMemoryFile();
        WriteText(f, Text(4096, 'x') + "\r\n" + Text(4096, 'y'));
        std::atomic<bool> started{false};
        std::thread reader([&] {
            started.store(true);
            for (int i = 0; i < 50; ++i) {
                RewindFile(f);
                Text line = ReadLine(f);
                // Either the whole first line or nothing (once closed).
                EXPECT_TRUE(line.empty() || line == Text(4096, 'x'));
            }
        });
        while (!started.load()) {
            std::this_thread::yield();
        }
        CloseFile(f);
        reader.join();
        EXPECT_EQ(ReadLine(f), "");
    }
}

}  // namespace
}  // namespace vorquel
