/*
 * Info messages and above pass unless a filter rule says otherwise.
 */
#include "DatabaseLogging.h"

Q_LOGGING_CATEGORY(lcDb, "vlm.db", QtInfoMsg)
