#pragma once

#include <QLoggingCategory>

// The log category of node communication (ports, worker, settings, the hub), "vlm.comm":
// QT_LOGGING_RULES filters it; debug lines are off unless enabled there.
Q_DECLARE_LOGGING_CATEGORY(lcComm)
