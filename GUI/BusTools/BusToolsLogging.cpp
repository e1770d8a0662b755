/*
 * Defines the logging category vlm.bustools, with debug messages off by default.
 */
#include "BusToolsLogging.h"

Q_LOGGING_CATEGORY(lcBusTools, "vlm.bustools", QtInfoMsg)
