#pragma once

#include <QLoggingCategory>

// The log category of the application shell and its services, "vlm.shell": QT_LOGGING_RULES filters
// it; debug lines are off unless enabled there.
Q_DECLARE_LOGGING_CATEGORY(lcShell)
