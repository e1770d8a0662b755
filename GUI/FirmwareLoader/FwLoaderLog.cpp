/*
 * Defines the loader's two log categories, with debug output off by default.
 */
#include "FwLoaderLog.h"

Q_LOGGING_CATEGORY(lcFwLoader, "vlm.fwloader", QtInfoMsg)
Q_LOGGING_CATEGORY(lcFwLoaderCan, "vlm.fwloader.can", QtInfoMsg)
