#pragma once

#include <QLoggingCategory>

// The log category of the register database and its views, "vlm.db": QT_LOGGING_RULES filters it;
// debug lines are off unless enabled there.
Q_DECLARE_LOGGING_CATEGORY(lcDb)
