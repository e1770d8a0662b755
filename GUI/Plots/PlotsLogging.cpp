/*
 * Defines the category; QtInfoMsg leaves debug messages off by default.
 */
#include "PlotsLogging.h"

Q_LOGGING_CATEGORY(lcPlots, "vlm.plots", QtInfoMsg)
