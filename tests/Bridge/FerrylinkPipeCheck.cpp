// Drives the Windows build of Ferrylink through its named pipe, with the NI-CAN double (nican.dll)
// on the virtual bus, as Quaysight would. Run under wine by scripts/ferrylink-windows.sh.
//   ferrylink_pipe_check FERRYLINK_EXE DOUBLES_FOLDER WORK_FOLDER
//   ferrylink_pipe_check --probe PIPE_PATH   (a second client: exit 0 when refused)
// Exit code 0 when every check passed.

#include "BridgeRecords.h"
#include "CanFrame.h"
#include "VirtualCanBus.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

int failures = 0;

// detail (the bridge's log, say) is shown only when the check failed.
void check(bool ok, const std::string &what, const std::string &detail = std::string())
{
    std::printf("%s - %s\n", ok ? "ok" : "FAIL", what.c_str());
    if (!ok) {
        std::printf("%s", detail.c_str());
        ++failures;
    }
    std::fflush(stdout);
}

std::wstring widen(const std::string &s)
{
    std::wstring w(s.size(), L'\0');
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), int(w.size()));
    w.resize(std::size_t(n < 0 ? 0 : n));
    return w;
}

// Ferrylink as a child process whose standard error is collected.
class Bridge
{
public:
    bool start(const std::string &program, const std::string &arguments,
               const std::string &workingFolder)
    {
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE writeEnd = nullptr;
        if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0))
            return false;
        SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
        startup.hStdError = writeEnd;
        std::wstring commandLine = L"\"" + widen(program) + L"\" " + widen(arguments);
        const std::wstring folder = widen(workingFolder);
        const BOOL started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0,
                                           nullptr, folder.c_str(), &startup, &process);
        CloseHandle(writeEnd);
        if (!started)
            return false;
        reader = std::thread([this] {
            char buffer[512];
            DWORD n = 0;
            while (ReadFile(readEnd, buffer, sizeof buffer, &n, nullptr) && n > 0) {
                std::lock_guard lock(logMutex);
                log.append(buffer, n);
            }
        });
        return true;
    }

    ~Bridge()
    {
        if (process.hProcess) {
            if (WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT)
                TerminateProcess(process.hProcess, 99);
            WaitForSingleObject(process.hProcess, 5000);
        }
        if (reader.joinable())
            reader.join();
        if (readEnd)
            CloseHandle(readEnd);
        if (process.hProcess) {
            CloseHandle(process.hProcess);
            CloseHandle(process.hThread);
        }
    }

    bool running() const { return WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT; }

    // Exit code, or -1 when it did not end in time.
    long waitForExit(DWORD timeoutMs)
    {
        if (WaitForSingleObject(process.hProcess, timeoutMs) != WAIT_OBJECT_0)
            return -1;
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        if (reader.joinable())
            reader.join();
        return long(code);
    }

    std::vector<std::string> lines()
    {
        std::lock_guard lock(logMutex);
        std::vector<std::string> result;
        std::size_t start = 0;
        for (std::size_t end; (end = log.find("\r\n", start)) != std::string::npos;
             start = end + 2)
            result.push_back(log.substr(start, end - start));
        return result;
    }

    std::string allLines()
    {
        std::string joined;
        for (const std::string &l : lines())
            joined += "    " + l + "\n";
        return joined;
    }

private:
    PROCESS_INFORMATION process{};
    HANDLE readEnd = nullptr;
    std::thread reader;
    std::mutex logMutex;
    std::string log;
};

bool contains(const std::vector<std::string> &lines, const std::string &line)
{
    for (const std::string &l : lines)
        if (l == line)
            return true;
    return false;
}

bool startsWithAny(const std::vector<std::string> &lines, const std::string &prefix)
{
    for (const std::string &l : lines)
        if (l.rfind(prefix, 0) == 0)
            return true;
    return false;
}

bool inOrder(const std::vector<std::string> &lines, const std::vector<std::string> &expected)
{
    std::size_t next = 0;
    for (const std::string &l : lines)
        if (next < expected.size() && l == expected[next])
            ++next;
    return next == expected.size();
}

HANDLE connectPipe(const std::wstring &path, Bridge &bridge, DWORD timeoutMs)
{
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    while (GetTickCount64() < end && bridge.running()) {
        HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE)
            return h;
        Sleep(100);
    }
    return INVALID_HANDLE_VALUE;
}

bool writeAll(HANDLE pipe, const void *bytes, DWORD size)
{
    DWORD written = 0;
    return WriteFile(pipe, bytes, size, &written, nullptr) && written == size;
}

// Reads exactly size bytes, waiting up to timeoutMs; false on time-out or a broken pipe.
bool readExactly(HANDLE pipe, void *buffer, DWORD size, DWORD timeoutMs)
{
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr))
            return false;
        if (available >= size) {
            DWORD got = 0;
            return ReadFile(pipe, buffer, size, &got, nullptr) && got == size;
        }
        if (GetTickCount64() >= end)
            return false;
        Sleep(5);
    }
}

// Reads and drops until the bridge closes its end; false when it does not within timeoutMs.
bool drainUntilClosed(HANDLE pipe, DWORD timeoutMs)
{
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    char buffer[256];
    while (GetTickCount64() < end) {
        DWORD available = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr))
            return true;
        DWORD got = 0;
        if (available > 0 && !ReadFile(pipe, buffer, sizeof buffer, &got, nullptr))
            return true;
        if (available == 0)
            Sleep(10);
    }
    return false;
}

bool peerOnBus(const std::string &busFolder, const char *participant)
{
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((busFolder + "\\" + participant + ".*.udp").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return false;
    FindClose(find);
    return true;
}

int probe(const char *pipePath)
{
    HANDLE h = CreateFileW(widen(pipePath).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        std::printf("second client refused: error %lu\n", GetLastError());
        return 0;
    }
    CloseHandle(h);
    return 1;
}

void setVariable(const wchar_t *name, const std::string &value)
{
    SetEnvironmentVariableW(name, value.empty() ? nullptr : widen(value).c_str());
}

void checkWithoutDriver(const std::string &program, const std::string &work,
                        const std::string &libraryFolder, const std::string &what)
{
    setVariable(L"QUAYSIGHT_CAN_LIBRARY_DIR", libraryFolder);
    Bridge bridge;
    check(bridge.start(program, "CAN0 500000", work), what + ": started");
    const long code = bridge.waitForExit(30000);
    check(code == 1, what + ": exit code 1 (got " + std::to_string(code) + ")");
    check(startsWithAny(bridge.lines(), "Failed to open CAN channel 'CAN0': "),
          what + ": the failure is logged", bridge.allLines());
}

void checkExchange(const std::string &self, const std::string &program, const std::string &doubles,
                   const std::string &work)
{
    const std::string busFolder = work + "\\bus";
    const std::string pipeName = "Ferrylink-check-" + std::to_string(GetCurrentProcessId());
    const std::string pipePath = "\\\\.\\pipe\\" + pipeName;
    setVariable(L"QUAYSIGHT_CAN_LIBRARY_DIR", doubles);
    setVariable(L"QUAYSIGHT_VCAN_BUS", busFolder);
    setVariable(L"QUAYSIGHT_FERRYLINK_PIPE", pipeName);

    VirtualCanBus bus;
    check(bus.attach(busFolder, "tester"), "tester joins the bus", bus.errorString() + "\n");
    Bridge bridge;
    check(bridge.start(program, "CAN0 500000", work), "Ferrylink started");
    HANDLE pipe = connectPipe(widen(pipePath), bridge, 30000);
    check(pipe != INVALID_HANDLE_VALUE, "connected to " + pipePath, bridge.allLines());
    if (pipe == INVALID_HANDLE_VALUE)
        return;

    const ControlRecord ping = BridgeRecord::makeControl(BridgeRecord::commandPing);
    std::uint8_t pong[8] = {};
    check(writeAll(pipe, &ping, sizeof ping) && readExactly(pipe, pong, sizeof pong, 10000),
          "pong read after a ping");
    const std::uint8_t expectedPong[8] = {0x59, 0x4C, 0x52, 0x46, 0x02, 0x02, 0x00, 0x00};
    check(std::memcmp(pong, expectedPong, sizeof pong) == 0, "pong is 59 4C 52 46 02 02 00 00");

    // Another process cannot reach the bridge while its client is connected.
    {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION other{};
        std::wstring commandLine =
            L"\"" + widen(self) + L"\" --probe " + widen(pipePath);
        const bool started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE,
                                            0, nullptr, nullptr, &startup, &other);
        DWORD code = 1;
        if (started) {
            WaitForSingleObject(other.hProcess, 30000);
            GetExitCodeProcess(other.hProcess, &code);
            CloseHandle(other.hProcess);
            CloseHandle(other.hThread);
        }
        check(started && code == 0, "a second client of another process is refused");
    }

    // A second bridge cannot take the name over while the first one serves it.
    {
        Bridge second;
        check(second.start(program, "CAN1 500000", work), "a second Ferrylink started");
        const long code = second.waitForExit(30000);
        const std::vector<std::string> lines = second.lines();
        check(code == 2 && startsWithAny(lines, "CreateNamedPipeW failed: ") &&
                  contains(lines, "Failed to create pipe or wait for client."),
              "a second Ferrylink on the same pipe name ends with exit code 2 (got " +
                  std::to_string(code) + ")",
              second.allLines());
    }

    // Bus to pipe.
    const ULONGLONG until = GetTickCount64() + 10000;
    while (!peerOnBus(busFolder, "nican-CAN0") && GetTickCount64() < until)
        Sleep(20);
    check(peerOnBus(busFolder, "nican-CAN0"), "the double joined the bus");
    VirtualCanFrame out;
    out.id = 0x18FF1234;
    out.extended = true;
    out.length = 3;
    out.data[0] = 0x01;
    out.data[1] = 0x02;
    out.data[2] = 0x03;
    check(bus.send(out), "frame sent on the bus");
    CanFrame in{};
    const bool got = readExactly(pipe, &in, sizeof in, 10000);
    check(got && in.magic == BridgeRecord::magic && in.kind == BridgeRecord::kindFrame &&
              in.extended == 1 && in.id == 0x18FF1234 && in.dlc == 3 && in.data[0] == 0x01 &&
              in.data[2] == 0x03 && in.data[3] == 0,
          "bus frame arrives on the pipe as a frame record");

    // Pipe to bus.
    CanFrame record;
    record.id = 0x321;
    record.dlc = 2;
    record.data[0] = 0xAA;
    record.data[1] = 0xBB;
    check(writeAll(pipe, &record, sizeof record), "frame record written");
    VirtualCanFrame onBus;
    const bool heard = bus.receive(onBus, 10000) == VirtualCanBus::Result::Frame;
    check(heard && onBus.id == 0x321 && !onBus.extended && onBus.length == 2 &&
              onBus.data[0] == 0xAA && onBus.data[1] == 0xBB,
          "frame record goes out on the bus");

    const ControlRecord shutdown = BridgeRecord::makeControl(BridgeRecord::commandShutdown);
    check(writeAll(pipe, &shutdown, sizeof shutdown), "shutdown record written");
    check(drainUntilClosed(pipe, 20000), "the bridge closes the pipe");
    CloseHandle(pipe);
    const long code = bridge.waitForExit(20000);
    check(code == 0, "exit code 0 after the shutdown record (got " + std::to_string(code) + ")");
    const std::vector<std::string> lines = bridge.lines();
    check(!lines.empty() && lines.front() == "Ferrylink starting: iface=CAN0 baud=500000",
          "start line");
    check(inOrder(lines, {"CanChannel: opened and started OK",
                          "Pipe created, waiting for Qt client...", "Qt client connected.",
                          "Bridge running.", "Pipe closed \xE2\x80\x94 shutting down.",
                          "CanChannel: receive thread exiting", "CanChannel: stopping and closing",
                          "Ferrylink exited cleanly."}),
          "log lines of a run in order", bridge.allLines());
    check(!contains(lines, "Qt client closed the pipe without a shutdown record."),
          "the shutdown record was read");
}

// The client goes away without the shutdown record: the bridge notices and ends.
void checkClientClose(const std::string &program, const std::string &doubles,
                      const std::string &work)
{
    const std::string pipeName = "Ferrylink-close-" + std::to_string(GetCurrentProcessId());
    setVariable(L"QUAYSIGHT_CAN_LIBRARY_DIR", doubles);
    setVariable(L"QUAYSIGHT_VCAN_BUS", work + "\\bus-close");
    setVariable(L"QUAYSIGHT_FERRYLINK_PIPE", pipeName);
    Bridge bridge;
    check(bridge.start(program, "CAN0 250000", work), "Ferrylink started for a closing client");
    HANDLE pipe = connectPipe(widen("\\\\.\\pipe\\" + pipeName), bridge, 30000);
    check(pipe != INVALID_HANDLE_VALUE, "connected", bridge.allLines());
    if (pipe == INVALID_HANDLE_VALUE)
        return;
    const ControlRecord ping = BridgeRecord::makeControl(BridgeRecord::commandPing);
    std::uint8_t pong[8] = {};
    check(writeAll(pipe, &ping, sizeof ping) && readExactly(pipe, pong, sizeof pong, 10000),
          "pong before the client closes");
    CloseHandle(pipe);
    const long code = bridge.waitForExit(20000);
    check(code == 0, "exit code 0 after the client closed (got " + std::to_string(code) + ")");
    check(inOrder(bridge.lines(), {"Qt client closed the pipe without a shutdown record.",
                                   "Pipe closed \xE2\x80\x94 shutting down.",
                                   "Ferrylink exited cleanly."}),
          "the closed pipe is logged", bridge.allLines());
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--probe") == 0)
        return probe(argv[2]);
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s FERRYLINK_EXE DOUBLES_FOLDER WORK_FOLDER\n", argv[0]);
        return 2;
    }
    const std::string program = argv[1];
    const std::string doubles = argv[2];
    const std::string work = argv[3];
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);

    checkWithoutDriver(program, work, std::string(), "no driver library");
    checkWithoutDriver(program, work, "candoubles", "relative library folder");
    checkExchange(self, program, doubles, work);
    checkClientClose(program, doubles, work);

    std::printf("%s: %d failed\n", failures ? "FAILED" : "PASSED", failures);
    return failures ? 1 : 0;
}
