#pragma once

#include "AppHooks.h"

// Openers installed for one test; what was installed before comes back afterwards.
class InstalledHooks
{
public:
    InstalledHooks()
        : saved(AppHooks::installed())
    {}
    ~InstalledHooks() { AppHooks::installed() = saved; }
    InstalledHooks(const InstalledHooks &) = delete;
    InstalledHooks &operator=(const InstalledHooks &) = delete;

    AppHooks &hooks() { return AppHooks::installed(); }

private:
    AppHooks saved;
};
