// Starts a child program for a test (a program, or this test program again running chosen tests), and finds a
// window it shows. Under Wine a process start fails now and then with error 1359 (internal
// error: the new process ended before Wine had finished starting it), a fault of the host and not of the program
// started: seen here about once in 4,000 starts, and once in CI. That failure is printed and the start tried again, a
// few times; any other failure is the test's at once.
#pragma once

#include <windows.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace test_process {

// CreateProcessA with the given command line (empty: none) and folder (nullptr: this one). With `output` (an
// inheritable handle) the child's standard output goes there, and its standard error too unless `errors` names
// another, and it inherits handles; else it inherits none. Returns false, with the last error set, when the start
// failed otherwise or every try failed.
inline bool StartProcess(const char* program, const std::string& commandLine, const char* folder,
                         PROCESS_INFORMATION* process, HANDLE output = nullptr, HANDLE errors = nullptr) {
    const int kTries = 4;
    for (int attempt = 1;; ++attempt) {
        STARTUPINFOA startup{};
        startup.cb = sizeof(startup);
        if (output != nullptr) {
            startup.dwFlags = STARTF_USESTDHANDLES;
            startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
            startup.hStdOutput = output;
            startup.hStdError = errors != nullptr ? errors : output;
        }
        *process = PROCESS_INFORMATION{};
        std::string line = commandLine;  // the call may write into its command line
        char* lineArgument = line.empty() ? nullptr : &line[0];
        if (CreateProcessA(program, lineArgument, nullptr, nullptr, output != nullptr, 0, nullptr, folder, &startup,
                           process)) {
            return true;
        }
        const DWORD error = GetLastError();
        std::fprintf(stderr, "start of %s failed with error %lu (try %d of %d)\n",
                     program != nullptr ? program : commandLine.c_str(), static_cast<unsigned long>(error), attempt,
                     kTries);
        std::fflush(stderr);
        if (attempt == kTries || error != ERROR_INTERNAL_ERROR) {
            SetLastError(error);
            return false;
        }
        Sleep(500 * attempt);
    }
}

// While it lives, this run's shard variables are out of the environment, so that a child started meanwhile (this
// test program filtered to one case) runs its case whatever shard this process runs; put back as it goes.
class ShardsHiddenFromChild {
public:
    ShardsHiddenFromChild() {
        sharded_ = GetEnvironmentVariableA("GTEST_TOTAL_SHARDS", shards_, sizeof(shards_)) > 0;
        GetEnvironmentVariableA("GTEST_SHARD_INDEX", shard_, sizeof(shard_));
        SetEnvironmentVariableA("GTEST_TOTAL_SHARDS", nullptr);
        SetEnvironmentVariableA("GTEST_SHARD_INDEX", nullptr);
    }
    ~ShardsHiddenFromChild() {
        if (!sharded_) return;
        SetEnvironmentVariableA("GTEST_TOTAL_SHARDS", shards_);
        SetEnvironmentVariableA("GTEST_SHARD_INDEX", shard_);
    }
    ShardsHiddenFromChild(const ShardsHiddenFromChild&) = delete;
    ShardsHiddenFromChild& operator=(const ShardsHiddenFromChild&) = delete;

private:
    bool sharded_ = false;
    char shards_[16] = {};
    char shard_[16] = {};
};

// This test program started again as a child that runs the tests `filter` picks (whatever shard of the cases this
// process runs), with `variable` set to `value` in its environment for it alone (the child's cue), in `folder`
// (nullptr: this one). Its standard output is read as it comes, so a full pipe never stops it; its standard error
// goes there too, or with `errorsHere` to this program's. A child still running when the object goes is ended.
// `program` starts another build of this test program instead (the other architecture's, for cases between builds).
class ChildRun {
public:
    ChildRun(const std::string& filter, const char* variable, const std::string& value, const char* folder,
             bool errorsHere, const std::string& program = "") {
        std::string path = program;
        if (path.empty()) {
            char self[MAX_PATH] = {};
            GetModuleFileNameA(nullptr, self, MAX_PATH);
            path = self;
        }
        SetEnvironmentVariableA(variable, value.c_str());
        // A named pipe read with overlapped reads, so that the reader can be stopped: the pipe ends only when
        // every copy of its writing end is closed, and a copy held elsewhere once kept a finished child's test
        // waiting for ever (seen once under Wine, the child gone).
        static LONG pipes = 0;
        char name[96];
        std::snprintf(name, sizeof(name), "\\\\.\\pipe\\kavorin-child-output-%lu-%ld",
                      static_cast<unsigned long>(GetCurrentProcessId()),
                      static_cast<long>(InterlockedIncrement(&pipes)));
        read_ = CreateNamedPipeA(name, PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
        SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
        HANDLE write = INVALID_HANDLE_VALUE;
        if (read_ != INVALID_HANDLE_VALUE) {
            write = CreateFileA(name, GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        }
        const std::string line = std::string("\"") + path + "\" --gtest_color=no --gtest_filter=" + filter;
        if (write == INVALID_HANDLE_VALUE) {
            error_ = GetLastError();
            std::fprintf(stderr, "the child's output pipe could not be made: error %lu\n",
                         static_cast<unsigned long>(error_));
        } else {
            const ShardsHiddenFromChild hidden;
            started_ = StartProcess(path.c_str(), line, folder, &process_, write,
                                    errorsHere ? GetStdHandle(STD_ERROR_HANDLE) : nullptr);
            if (!started_) error_ = GetLastError();
            CloseHandle(write);
        }
        SetEnvironmentVariableA(variable, nullptr);
        stop_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        readerDone_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (write == INVALID_HANDLE_VALUE) {
            SetEvent(readerDone_);
            return;
        }
        reader_ = std::thread([this] {
            readOutput();
            SetEvent(readerDone_);
        });
    }
    ~ChildRun() {
        if (started_) {
            if (WaitForSingleObject(process_.hProcess, graceMs_) != WAIT_OBJECT_0) TerminateProcess(process_.hProcess, 9);
            WaitForSingleObject(process_.hProcess, 30000);
            CloseHandle(process_.hProcess);
            CloseHandle(process_.hThread);
        }
        endReader();
        if (read_ != INVALID_HANDLE_VALUE) CloseHandle(read_);
        CloseHandle(stop_);
        CloseHandle(readerDone_);
    }
    ChildRun(const ChildRun&) = delete;
    ChildRun& operator=(const ChildRun&) = delete;

    bool started() const { return started_; }
    DWORD error() const { return error_; }
    DWORD id() const { return process_.dwProcessId; }
    bool ended() const { return !started_ || WaitForSingleObject(process_.hProcess, 0) == WAIT_OBJECT_0; }
    // How long a child still running when the object goes is given to end by itself (default a minute).
    void setGrace(DWORD milliseconds) { graceMs_ = milliseconds; }
    // Waits for the end within the bound (a child that has not ended by then is ended); true when it ended by
    // itself. Its exit status goes to `status`; its output is whole afterwards.
    bool finish(DWORD milliseconds, DWORD* status) {
        if (!started_) return false;
        const bool ended = WaitForSingleObject(process_.hProcess, milliseconds) == WAIT_OBJECT_0;
        if (!ended) TerminateProcess(process_.hProcess, 9);
        WaitForSingleObject(process_.hProcess, 30000);
        GetExitCodeProcess(process_.hProcess, status);
        endReader();
        return ended;
    }
    // The child's first line starting with `start`, without that start ("" when none).
    std::string line(const std::string& start) const {
        const std::string all = output();
        const size_t at = all.find(start);
        if (at == std::string::npos) return "";
        const std::string rest = all.substr(at + start.size());
        return rest.substr(0, rest.find_first_of("\r\n"));  // the child's standard output is in text mode
    }
    // What the child has written so far (whole after finish); read while the reader thread still adds to it.
    std::string output() const {
        const std::lock_guard<std::mutex> hold(outputLock_);
        return output_;
    }

private:
    // The reader thread's body: appends what the child writes until the pipe ends or stop_ is set, then what the
    // pipe still holds.
    void readOutput() {
        OVERLAPPED overlapped{};
        overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        char buffer[4096];
        for (;;) {
            DWORD got = 0;
            if (!ReadFile(read_, buffer, sizeof(buffer), nullptr, &overlapped)) {
                if (GetLastError() != ERROR_IO_PENDING) break;  // the pipe ended
                const HANDLE events[2] = {overlapped.hEvent, stop_};
                if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) {
                    CancelIo(read_);
                    if (GetOverlappedResult(read_, &overlapped, &got, TRUE)) append(buffer, got);
                    DWORD waiting = 0;
                    while (PeekNamedPipe(read_, nullptr, 0, nullptr, &waiting, nullptr) && waiting > 0 &&
                           (ReadFile(read_, buffer, sizeof(buffer), nullptr, &overlapped) ||
                            GetLastError() == ERROR_IO_PENDING) &&
                           GetOverlappedResult(read_, &overlapped, &got, TRUE) && got > 0) {
                        append(buffer, got);
                    }
                    break;
                }
            }
            if (!GetOverlappedResult(read_, &overlapped, &got, FALSE)) break;
            append(buffer, got);
        }
        CloseHandle(overlapped.hEvent);
    }
    void append(const char* bytes, DWORD count) {
        const std::lock_guard<std::mutex> hold(outputLock_);
        output_.append(bytes, count);
    }
    // Once the child has ended: the pipe ends with it unless another process holds a copy of its writing end (a
    // program the child started, or one that inherited it by chance); the reader is then stopped after a few
    // seconds, with what the pipe held.
    void endReader() {
        if (!reader_.joinable()) return;
        if (WaitForSingleObject(readerDone_, kReaderEndMs) != WAIT_OBJECT_0) {
            std::fprintf(stderr, "the child's output pipe was still open %lu ms after its end: reading stopped\n",
                         static_cast<unsigned long>(kReaderEndMs));
            SetEvent(stop_);
        }
        reader_.join();
    }

    static constexpr DWORD kReaderEndMs = 10000;
    HANDLE read_ = INVALID_HANDLE_VALUE;
    HANDLE stop_ = nullptr;
    HANDLE readerDone_ = nullptr;
    PROCESS_INFORMATION process_{};
    bool started_ = false;
    DWORD error_ = 0;
    DWORD graceMs_ = 60000;
    mutable std::mutex outputLock_;
    std::string output_;
    std::thread reader_;
};

struct ProcessWindowSearch {
    DWORD processId;
    const char* className;
    HWND window;
};

inline BOOL CALLBACK FindProcessWindowStep(HWND window, LPARAM parameter) {
    ProcessWindowSearch* search = reinterpret_cast<ProcessWindowSearch*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    char className[64] = "";
    GetClassNameA(window, className, sizeof(className));
    if (owner == search->processId && std::string(className) == search->className && IsWindowVisible(window)) {
        search->window = window;
        return FALSE;
    }
    return TRUE;
}

// The visible top-level window of the given class that the process shows, or null.
inline HWND FindProcessWindow(DWORD processId, const char* className) {
    ProcessWindowSearch search = {processId, className, nullptr};
    EnumWindows(FindProcessWindowStep, reinterpret_cast<LPARAM>(&search));
    return search.window;
}

}  // namespace test_process
