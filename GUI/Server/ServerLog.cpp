/*
 * Defines the category; debug messages stay off unless logging rules enable them.
 */
#include "ServerLog.h"

Q_LOGGING_CATEGORY(lcServer, "vlm.server", QtInfoMsg)
