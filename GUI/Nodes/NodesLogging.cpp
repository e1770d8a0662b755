/*
 * Defines the logging category lcNodes, which lets info messages and above through.
 */
#include "NodesLogging.h"

Q_LOGGING_CATEGORY(lcNodes, "vlm.nodes", QtInfoMsg)
