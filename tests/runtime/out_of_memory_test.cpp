// Memory exhaustion ends the process with a message naming the program and
// exit status 2, on the main thread and on any other, never with an abort.
#include "runtime/out_of_memory.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <new>
#include <string>
#include <thread>

namespace vorquel {
namespace {

struct ChildEnd {
    int status = 0;
    std::string err;
};

// Runs body in a forked child with standard error on a pipe.
template <typename Body>
ChildEnd RunChild(Body body) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDERR_FILENO);
        close(fds[0]);
        body();
        _exit(0);
    }
    close(fds[1]);
    ChildEnd end;
    char buffer[256];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) {
        end.err.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    waitpid(pid, &end.status, 0);
    return end;
}

char* volatile g_kept = nullptr;  // kept, so the allocation cannot be left out

// More than any address space holds: the allocation fails at once.
void AllocateTooMuch() {
    volatile std::size_t huge = std::size_t{1} << 50;
    g_kept = new char[huge];
}

TEST(OutOfMemory, FailedAllocationOnAnyThreadExitsTwoWithTheProgramsName) {
    for (bool onAThread : {false, true}) {
        SCOPED_TRACE(onAThread ? "on a thread" : "on the main thread");
        ChildEnd end = RunChild([onAThread] {
            ExitWhenMemoryRunsOut("test-program");
            if (onAThread) {
                std::thread(AllocateTooMuch).join();
            } else {
                AllocateTooMuch();
            }
        });
        ASSERT_TRUE(WIFEXITED(end.status)) << "ended by signal " << WTERMSIG(end.status);
        EXPECT_EQ(WEXITSTATUS(end.status), 2);
        EXPECT_EQ(end.err, "test-program: out of memory, stopping\n");
    }
}

TEST(OutOfMemory, ReportForMainsCatchSaysTheSameAndGivesTwo) {
    ChildEnd end = RunChild([] { _exit(ReportMemoryExhausted("test-program")); });
    ASSERT_TRUE(WIFEXITED(end.status));
    EXPECT_EQ(WEXITSTATUS(end.status), 2);
    EXPECT_EQ(end.err, "test-program: out of memory, stopping\n");
}

}  // namespace
}  // namespace vorquel
