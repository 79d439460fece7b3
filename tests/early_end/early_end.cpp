// A program that ends before it has finished, for the check of what scripts/wine-run.sh says then
// (tests/early_end/check_report.sh): it prints a line, then makes a window and ends with status 1 when it cannot
// (run without a display, Wine says why); with "quiet" it ends with status 1 at once without a word; with "hello" it
// prints a line and ends with 0, with "hello-then-1" with 1; with "stderr-then-wait FILE" it writes a line to its
// standard error and ends with 0 once FILE is there (with 2 when it did not come within ten minutes: the check on a
// busy 2-core machine once saw the line only after two).
#include <windows.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "quiet") == 0) ExitProcess(1);
    if (argc > 2 && std::strcmp(argv[1], "stderr-then-wait") == 0) {
        std::fprintf(stderr, "early_end: a line on standard error\n");
        for (int i = 0; i < 6000; ++i) {
            if (GetFileAttributesA(argv[2]) != INVALID_FILE_ATTRIBUTES) return 0;
            Sleep(100);
        }
        return 2;
    }
    if (argc > 1 && std::strcmp(argv[1], "hello") == 0) {
        std::printf("early_end: hello\n");
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "hello-then-1") == 0) {
        std::printf("early_end: hello\n");
        std::fflush(stdout);
        ExitProcess(1);
    }
    std::printf("early_end: making a window\n");
    std::fflush(stdout);
    HWND window = CreateWindowExA(0, "STATIC", "early_end", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                                  GetModuleHandleA(nullptr), nullptr);
    if (window == nullptr) ExitProcess(1);
    DestroyWindow(window);
    std::printf("early_end: made a window\n");
    return 0;
}
