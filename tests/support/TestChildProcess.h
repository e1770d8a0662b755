#pragma once

#include <QProcess>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>
#endif

// How long a helper program (Python, a checker) may take. Its start-up alone can take many
// seconds on a loaded machine; the wait ends as soon as it does.
inline constexpr int helperProcessWaitMs = 120000;

// A helper process (test server, pty pair, simulator) dies with the test that started it, also
// when the test aborts or is killed: one left behind holds ctest's output open, and ctest waits
// for it for good. Call before start, from the thread that outlives the process (the kernel
// signals the child when the starting thread ends).
inline void dieWithTest(QProcess &process)
{
#ifdef Q_OS_LINUX
    const pid_t test = ::getpid();
    process.setChildProcessModifier([test] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The test may have gone between the fork and the line above.
        if (::getppid() != test)
            ::_exit(127);
    });
#else
    Q_UNUSED(process);
#endif
}
