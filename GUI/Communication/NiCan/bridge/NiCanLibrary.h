#pragma once

#include <cstdint>
#include <string>

// The driver's functions follow the Windows API's calling convention (it differs on 32-bit x86).
#if defined(_WIN32) && !defined(_WIN64)
#define NICAN_CALL __stdcall
#else
#define NICAN_CALL
#endif

// The NI-CAN driver library, loaded at start-up. Only the system's library folders and the
// program's own folder are searched (plus QUAYSIGHT_CAN_LIBRARY_DIR when it names an absolute
// folder, for test doubles), never the working directory.
class NiCanLibrary
{
public:
    using Status = std::int32_t;

    // Status values the bridge tests by number.
    static constexpr Status statusSuccess = 0;
    static constexpr Status statusTimeout = static_cast<Status>(0xBFF62001);
    static constexpr Status statusNotStopped = static_cast<Status>(0xBFF62007);
    static constexpr Status statusOldData = static_cast<Status>(0x3FF62009);

    // Attribute and action identifiers.
    static constexpr std::uint32_t attrStartOnOpen = 0x80000006;
    static constexpr std::uint32_t attrBitRate = 0x80000007;
    static constexpr std::uint32_t attr8001000C = 0x8001000C;
    static constexpr std::uint32_t opcodeStop = 0x80000002;
    static constexpr std::uint32_t stateReadAvailable = 1;

    NiCanLibrary() = default;
    ~NiCanLibrary();
    NiCanLibrary(const NiCanLibrary &) = delete;
    NiCanLibrary &operator=(const NiCanLibrary &) = delete;

    // programDir: the folder of the running program. On failure error says what was tried.
    bool load(const std::string &programDir, std::string &error);
    bool isLoaded() const { return module != nullptr; }
    const std::string &path() const { return loadedPath; }

    Status action(std::uint32_t handle, std::uint32_t opcode, std::uint32_t parameter) const;
    Status closeObject(std::uint32_t handle) const;
    Status configure(const char *name, std::uint32_t count, std::uint32_t *ids,
                     std::uint32_t *values) const;
    Status openObject(const char *name, std::uint32_t *handle) const;
    Status read(std::uint32_t handle, std::uint32_t size, void *frame) const;
    Status waitForState(std::uint32_t handle, std::uint32_t mask, std::uint32_t timeoutMs,
                        std::uint32_t *state) const;
    Status write(std::uint32_t handle, std::uint32_t size, void *frame) const;
    // The driver's text for a status, read into a buffer of bufferSize bytes.
    std::string statusText(Status status, std::uint32_t bufferSize) const;

private:
    using ActionFn = Status(NICAN_CALL *)(std::uint32_t, std::uint32_t, std::uint32_t);
    using CloseObjectFn = Status(NICAN_CALL *)(std::uint32_t);
    using ConfigFn = Status(NICAN_CALL *)(const char *, std::uint32_t, std::uint32_t *, std::uint32_t *);
    using OpenObjectFn = Status(NICAN_CALL *)(const char *, std::uint32_t *);
    using ReadFn = Status(NICAN_CALL *)(std::uint32_t, std::uint32_t, void *);
    using WaitForStateFn = Status(NICAN_CALL *)(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t *);
    using WriteFn = Status(NICAN_CALL *)(std::uint32_t, std::uint32_t, void *);
    using StatusToStringFn = void(NICAN_CALL *)(Status, std::uint32_t, char *);

    bool resolve(std::string &error);
    void unload();

    void *module = nullptr;
    std::string loadedPath;
    ActionFn actionFn = nullptr;
    CloseObjectFn closeObjectFn = nullptr;
    ConfigFn configFn = nullptr;
    OpenObjectFn openObjectFn = nullptr;
    ReadFn readFn = nullptr;
    WaitForStateFn waitForStateFn = nullptr;
    WriteFn writeFn = nullptr;
    StatusToStringFn statusToStringFn = nullptr;
};
