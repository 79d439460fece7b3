// The tests' child runs (tests/start_process.h): a child's output is whole once it has ended, even when another
// process still holds the writing end of its output pipe.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "start_process.h"

namespace {

const char kCue[] = "KAVORIN_CHILD_RUN_CASE";
const char kHolderLine[] = "child-run holder: ";
const char kLastLine[] = "child-run child: done";

std::string Cue() {
    char value[32] = "";
    GetEnvironmentVariableA(kCue, value, sizeof(value));
    return value;
}

// The child's case: starts a holder (this program again) that inherits its standard output, names it and ends at
// once, the holder still running. Run as the holder it waits, at most ten minutes, for its end by the test.
TEST(ChildRunChild, LeavesAProcessHoldingItsOutput) {
    if (Cue() == "hold") {
        Sleep(600000);
        return;
    }
    if (Cue().empty()) GTEST_SKIP() << "run by ChildRunTest";
    char program[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameA(nullptr, program, MAX_PATH), 0u);
    const std::string line =
        std::string("\"") + program + "\" --gtest_color=no --gtest_filter=ChildRunChild.LeavesAProcessHoldingItsOutput";
    SetEnvironmentVariableA(kCue, "hold");
    PROCESS_INFORMATION holder{};
    ASSERT_TRUE(test_process::StartProcess(program, line, nullptr, &holder, GetStdHandle(STD_OUTPUT_HANDLE)))
        << "error " << GetLastError();
    CloseHandle(holder.hThread);
    CloseHandle(holder.hProcess);
    std::printf("%s%lu\n%s\n", kHolderLine, static_cast<unsigned long>(holder.dwProcessId), kLastLine);
    std::fflush(stdout);
}

TEST(ChildRunTest, AnEndedChildsOutputIsWholeWhileAnotherProcessHoldsItsPipe) {
    test_process::ChildRun child("ChildRunChild.*", kCue, "child", nullptr, false);
    ASSERT_TRUE(child.started()) << "error " << child.error();
    DWORD status = 12345;
    // The bound only catches a child that never ends; finish must come back soon after it has.
    const bool ended = child.finish(120000, &status);
    const std::string output = child.output();
    // The holder goes with the test, whatever happened.
    const std::string holderId = child.line(kHolderLine);
    if (!holderId.empty()) {
        const DWORD id = std::strtoul(holderId.c_str(), nullptr, 10);
        HANDLE holder = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
        if (holder != nullptr) {
            TerminateProcess(holder, 9);
            WaitForSingleObject(holder, 30000);
            CloseHandle(holder);
        }
    }
    EXPECT_TRUE(ended) << output;
    EXPECT_EQ(status, 0u) << output;
    EXPECT_NE(output.find(kLastLine), std::string::npos) << "the child's last line is missing:\n" << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    EXPECT_FALSE(holderId.empty()) << "the holder did not start:\n" << output;
}

}  // namespace
