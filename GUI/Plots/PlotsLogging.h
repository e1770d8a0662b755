#pragma once

#include <QLoggingCategory>

// The log category of the plots and recordings, "vlm.plots": QT_LOGGING_RULES filters it; debug
// lines are off unless enabled there.
Q_DECLARE_LOGGING_CATEGORY(lcPlots)
