/*
 * Loads the NI-CAN driver library at run time and passes calls on to it. load tries absolute
 * folders in order, keeps the first library that opens and lets resolve look up its eight
 * functions; if one is missing, the library is unloaded again. The wrappers call the resolved
 * pointers unchecked, so they need a load that returned true and no unload since. The destructor
 * unloads, so this object must outlive every CanChannel that refers to it.
 */
#include "NiCanLibrary.h"

#include "WideText.h"

#include <cstdlib>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
const char *const libraryFile = "nican.dll";
#else
const char *const libraryFile = "libnican.so";
#endif

// One driver function. On Windows the name serves only the error text, elsewhere the ordinal does.
// The position in entries counts too, since resolve assigns by index.
struct Entry
{
    int ordinal;
    const char *name;
};

// The driver's exports: by ordinal on Windows, by name where there are no ordinals.
const Entry entries[] = {
    {1, "ncAction"}, {2, "ncCloseObject"},   {3, "ncConfig"}, {7, "ncOpenObject"},
    {8, "ncRead"},   {10, "ncWaitForState"}, {11, "ncWrite"}, {19, "ncStatusToString"},
};

const char *const testFolderVariable = "QUAYSIGHT_CAN_LIBRARY_DIR";

// A relative folder would be resolved against the working directory.
bool isAbsoluteFolder(const std::string &dir)
{
#ifdef _WIN32
    const auto separator = [](char c) { return c == '\\' || c == '/'; };
    // "C:\x" passes, but "C:x" does not, because it depends on the drive's current folder.
    const bool drive = dir.size() >= 3 &&
                       ((dir[0] >= 'A' && dir[0] <= 'Z') || (dir[0] >= 'a' && dir[0] <= 'z')) &&
                       dir[1] == ':' && separator(dir[2]);
    const bool unc = dir.size() >= 3 && separator(dir[0]) && separator(dir[1]);
    return drive || unc;
#else
    return !dir.empty() && dir.front() == '/';
#endif
}

// Folders to look in, in order; a folder that is not absolute is left out and noted in error.
std::vector<std::string> searchFolders(const std::string &programDir, std::string &error)
{
    std::vector<std::string> dirs;
    // The folder from the environment comes first, so it wins over the program's own; an unset
    // variable gives null and is skipped below.
    const char *const given[] = {std::getenv(testFolderVariable), programDir.c_str()};
    for (const char *dir : given) {
        if (!dir || !*dir)
            continue;
        if (isAbsoluteFolder(dir))
            dirs.emplace_back(dir);
        else
            error += std::string(dir) + ": not an absolute folder, ignored; ";
    }
#ifndef _WIN32
#ifdef QUAYSIGHT_LIBRARY_ARCHITECTURE
    // The build names the architecture's subfolder; those folders go before the general ones.
    const std::string arch = QUAYSIGHT_LIBRARY_ARCHITECTURE;
    if (!arch.empty()) {
        dirs.push_back("/usr/local/lib/" + arch);
        dirs.push_back("/lib/" + arch);
        dirs.push_back("/usr/lib/" + arch);
    }
#endif
    dirs.emplace_back("/usr/local/lib");
    dirs.emplace_back("/lib");
    dirs.emplace_back("/usr/lib");
#endif
    return dirs;
}

} // namespace

NiCanLibrary::~NiCanLibrary()
{
    unload();
}

bool NiCanLibrary::load(const std::string &programDir, std::string &error)
{
    unload();
    // Notes gather here even when a later folder succeeds, so callers must go by the return value
    // and not by an empty error.
    error.clear();
#ifdef _WIN32
    // Absolute paths only; the system folder last, through the safe search flags.
    for (const std::string &dir : searchFolders(programDir, error)) {
        const std::string candidate = dir + "\\" + libraryFile;
        // A file that is not there is passed over without a note; only one that exists but fails
        // to load is reported.
        if (GetFileAttributesW(widen(candidate).c_str()) == INVALID_FILE_ATTRIBUTES)
            continue;
        // The flags limit the search for the library's own dependencies to its folder and the
        // system folder. The first of them requires a full path.
        if (HMODULE h =
                LoadLibraryExW(widen(candidate).c_str(), nullptr,
                               LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32)) {
            module = h;
            loadedPath = candidate;
            break;
        }
        error += candidate + ": error " + std::to_string(GetLastError()) + "; ";
    }
    if (!module) {
        // A bare name will do here, as the flag restricts the search to the system folder.
        // loadedPath then holds just the file name.
        if (HMODULE h = LoadLibraryExW(L"nican.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
            module = h;
            loadedPath = libraryFile;
        }
    }
#else
    for (const std::string &dir : searchFolders(programDir, error)) {
        const std::string candidate = dir + "/" + libraryFile;
        if (::access(candidate.c_str(), F_OK) != 0)
            continue;
        // RTLD_NOW makes unresolved symbols fail here, where the next folder can still be tried,
        // and not at a later call. RTLD_LOCAL keeps the library's symbols from serving libraries
        // loaded afterwards.
        if (void *h = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL)) {
            module = h;
            loadedPath = candidate;
            break;
        }
        const char *why = ::dlerror();
        error += why ? std::string(why) : candidate;
        error += "; ";
    }
#endif
    if (!module) {
        error += std::string(libraryFile) + " not found in the system's library folders or the "
                                            "program's folder";
        return false;
    }
    // A library that lacks a function ends the load; the remaining folders are not tried.
    if (!resolve(error)) {
        unload();
        return false;
    }
    return true;
}

bool NiCanLibrary::resolve(std::string &error)
{
    // Collected locally first, so the members are set only once every function has been found.
    void *fns[std::size(entries)] = {};
    for (std::size_t i = 0; i < std::size(entries); ++i) {
#ifdef _WIN32
        // The ordinal travels in place of the name pointer, as GetProcAddress allows.
        fns[i] = reinterpret_cast<void *>(
            GetProcAddress(static_cast<HMODULE>(module), MAKEINTRESOURCEA(entries[i].ordinal)));
#else
        fns[i] = ::dlsym(module, entries[i].name);
#endif
        if (!fns[i]) {
            // Replaces the notes gathered so far. loadedPath is still filled here because load
            // unloads only after this returns.
            error = loadedPath + ": missing " + entries[i].name + " (ordinal " +
                    std::to_string(entries[i].ordinal) + ")";
            return false;
        }
    }
    // The indexes are positions in entries, not ordinals: ncOpenObject has ordinal 7 but is
    // fns[3]. A change in the table's order must be repeated here.
    actionFn = reinterpret_cast<ActionFn>(fns[0]);
    closeObjectFn = reinterpret_cast<CloseObjectFn>(fns[1]);
    configFn = reinterpret_cast<ConfigFn>(fns[2]);
    openObjectFn = reinterpret_cast<OpenObjectFn>(fns[3]);
    readFn = reinterpret_cast<ReadFn>(fns[4]);
    waitForStateFn = reinterpret_cast<WaitForStateFn>(fns[5]);
    writeFn = reinterpret_cast<WriteFn>(fns[6]);
    statusToStringFn = reinterpret_cast<StatusToStringFn>(fns[7]);
    return true;
}

void NiCanLibrary::unload()
{
    if (!module)
        return;
#ifdef _WIN32
    FreeLibrary(static_cast<HMODULE>(module));
#else
    ::dlclose(module);
#endif
    module = nullptr;
    loadedPath.clear();
    // The old addresses are invalid once the library is released.
    actionFn = nullptr;
    closeObjectFn = nullptr;
    configFn = nullptr;
    openObjectFn = nullptr;
    readFn = nullptr;
    waitForStateFn = nullptr;
    writeFn = nullptr;
    statusToStringFn = nullptr;
}

NiCanLibrary::Status NiCanLibrary::action(std::uint32_t handle, std::uint32_t opcode,
                                          std::uint32_t parameter) const
{
    return actionFn(handle, opcode, parameter);
}

NiCanLibrary::Status NiCanLibrary::closeObject(std::uint32_t handle) const
{
    return closeObjectFn(handle);
}

// ids and values must each hold count elements.
NiCanLibrary::Status NiCanLibrary::configure(const char *name, std::uint32_t count,
                                             std::uint32_t *ids, std::uint32_t *values) const
{
    return configFn(name, count, ids, values);
}

NiCanLibrary::Status NiCanLibrary::openObject(const char *name, std::uint32_t *handle) const
{
    return openObjectFn(name, handle);
}

// size is the byte size of the buffer at frame; CanChannel passes 22, the size of NiCanTimedFrame.
NiCanLibrary::Status NiCanLibrary::read(std::uint32_t handle, std::uint32_t size, void *frame) const
{
    return readFn(handle, size, frame);
}

NiCanLibrary::Status NiCanLibrary::waitForState(std::uint32_t handle, std::uint32_t mask,
                                                std::uint32_t timeoutMs, std::uint32_t *state) const
{
    return waitForStateFn(handle, mask, timeoutMs, state);
}

NiCanLibrary::Status NiCanLibrary::write(std::uint32_t handle, std::uint32_t size,
                                         void *frame) const
{
    return writeFn(handle, size, frame);
}

std::string NiCanLibrary::statusText(Status status, std::uint32_t bufferSize) const
{
    // One byte more than the driver is told of: for 256 the buffer has 257, so the last byte can
    // end the text even if the driver fills all the rest.
    std::vector<char> buffer(bufferSize + 1, '\0');
    statusToStringFn(status, bufferSize, buffer.data());
    buffer[bufferSize] = '\0';
    // Copies up to the first zero byte, so unused buffer space does not end up in the text.
    return std::string(buffer.data());
}
