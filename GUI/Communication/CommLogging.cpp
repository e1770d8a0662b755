/*
 * Defines the "vlm.comm" category; messages from info level upwards pass by default.
 */
#include "CommLogging.h"

Q_LOGGING_CATEGORY(lcComm, "vlm.comm", QtInfoMsg)
