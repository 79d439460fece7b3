// Raises and catches each kind of fault a Windows program (or Wine beneath it) meets, many rounds of each, and says
// how many were caught: the proof that Wine's exception path works in this build's Wine (under CPU emulation too,
// where it once ended the process at the first fault). Usage: fault_rounds [ROUNDS] (default 1000); status 0 when
// every round of every kind was caught and the program went on.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace {

// The fault the handler expects next, and how many bytes its instruction takes (the handler steps over it; 0 for a
// fault that goes away once raised, which runs the instruction again).
volatile DWORD expected_code = 0;
volatile unsigned skip_bytes = 0;
volatile LONG caught = 0;

LONG CALLBACK onFault(EXCEPTION_POINTERS* info) {
    if (info->ExceptionRecord->ExceptionCode != expected_code) return EXCEPTION_CONTINUE_SEARCH;
    ++caught;
#ifdef _WIN64
    info->ContextRecord->Rip += skip_bytes;
#else
    info->ContextRecord->Eip += skip_bytes;
#endif
    return EXCEPTION_CONTINUE_EXECUTION;
}

void expect(DWORD code, unsigned bytes) {
    expected_code = code;
    skip_bytes = bytes;
}

__attribute__((noinline)) void throwOne(int round) {
    if (round >= 0) throw std::runtime_error("round");
}

int cppThrows(int rounds) {
    int count = 0;
    for (int i = 0; i < rounds; ++i) {
        try {
            throwOne(i);
        } catch (const std::runtime_error&) {
            ++count;
        }
    }
    return count;
}

int raised(int rounds) {
    expect(0xE0004B56u, 0);
    for (int i = 0; i < rounds; ++i) RaiseException(0xE0004B56u, 0, 0, nullptr);
    return caught;
}

// Each of these is a two-byte instruction that faults; the handler steps over it.
int nullReads(int rounds) {
    expect(EXCEPTION_ACCESS_VIOLATION, 2);
    for (int i = 0; i < rounds; ++i) {
        void* address = nullptr;
        asm volatile("movl (%0), %%eax" : "+a"(address) : : "memory");  // 8b 00
    }
    return caught;
}

int readOnlyWrites(int rounds, void* page) {
    expect(EXCEPTION_ACCESS_VIOLATION, 2);
    for (int i = 0; i < rounds; ++i) asm volatile("movl %%eax, (%0)" : : "d"(page), "a"(i) : "memory");  // 89 02
    return caught;
}

int divisions(int rounds) {
    expect(EXCEPTION_INT_DIVIDE_BY_ZERO, 2);
    for (int i = 0; i < rounds; ++i) {
        int dividend = i;
        asm volatile("xorl %%edx, %%edx\n\tdivl %%ecx" : "+a"(dividend) : "c"(0) : "edx");  // f7 f1
    }
    return caught;
}

// The context of a breakpoint points at the int3 (Windows backs up over it): the handler steps over its one byte.
int breakpoints(int rounds) {
    expect(EXCEPTION_BREAKPOINT, 1);
    for (int i = 0; i < rounds; ++i) asm volatile("int3");
    return caught;
}

// A guard page raises once and is then a plain page: the read runs again and passes.
int guardPages(int rounds) {
    expect(STATUS_GUARD_PAGE_VIOLATION, 0);
    for (int i = 0; i < rounds; ++i) {
        void* page = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE | PAGE_GUARD);
        if (page == nullptr) return -1;
        volatile int value = *static_cast<volatile int*>(page);
        (void)value;
        VirtualFree(page, 0, MEM_RELEASE);
    }
    return caught;
}

// A thread's stack grows a page at a time through the faults Wine handles itself, never seen by the program.
__attribute__((noinline)) int deep(int depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    return depth == 0 ? frame[0] : deep(depth - 1) + frame[0];
}

DWORD WINAPI growStack(void* rounds) {
    int count = 0;
    for (int i = 0; i < *static_cast<int*>(rounds); ++i) {
        deep(700);
        ++count;
    }
    return static_cast<DWORD>(count);
}

int stackGrowths(int rounds) {
    HANDLE thread = CreateThread(nullptr, 1024 * 1024, growStack, &rounds, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) return -1;
    WaitForSingleObject(thread, INFINITE);
    DWORD count = 0;
    GetExitCodeThread(thread, &count);
    CloseHandle(thread);
    return static_cast<int>(count);
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 1000;
    if (rounds <= 0) {
        std::fprintf(stderr, "fault_rounds: ROUNDS must be a positive number\n");
        return 2;
    }
    void* readOnly = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READONLY);
    if (readOnly == nullptr || AddVectoredExceptionHandler(1, onFault) == nullptr) {
        std::fprintf(stderr, "fault_rounds: could not set up (error %lu)\n", GetLastError());
        return 2;
    }
    struct Kind {
        const char* name;
        int (*run)(int rounds, void* page);
    };
    const Kind kinds[] = {
        {"C++ throw", [](int n, void*) { return cppThrows(n); }},
        {"RaiseException", [](int n, void*) { return raised(n); }},
        {"null read", [](int n, void*) { return nullReads(n); }},
        {"write to a read-only page", [](int n, void* page) { return readOnlyWrites(n, page); }},
        {"integer division by zero", [](int n, void*) { return divisions(n); }},
        {"breakpoint", [](int n, void*) { return breakpoints(n); }},
        {"guard page", [](int n, void*) { return guardPages(n); }},
        {"stack growth in a thread", [](int n, void*) { return stackGrowths(n); }},
    };
    int failed = 0;
    for (const Kind& kind : kinds) {
        caught = 0;
        int count = kind.run(rounds, readOnly);
        expect(0, 0);
        std::printf("fault_rounds: %s: %d of %d rounds went on\n", kind.name, count, rounds);
        std::fflush(stdout);
        if (count != rounds) ++failed;
    }
    std::printf("fault_rounds: %s\n", failed == 0 ? "every fault was caught" : "FAILED");
    return failed == 0 ? 0 : 1;
}
