#pragma once

// Test equipment (a simulated node, an adapter's receive buffer, a cable) stands for hardware,
// which keeps its deadlines whatever the computer is busy with. On a loaded machine a simulator
// at normal priority may not be scheduled in time for a peer's deadline, so it asks for a
// higher one. Where that is not allowed nothing changes. Plain C++, header only.

#ifdef __linux__
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

// The calling thread when process is 0, else that process.
inline void raiseEquipmentPriority(long process = 0)
{
#ifdef __linux__
    const long id = process != 0 ? process : ::syscall(SYS_gettid);
    ::setpriority(PRIO_PROCESS, id_t(id), -10);
#else
    (void)process;
#endif
}
