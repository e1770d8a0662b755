/*
 * Defines the shell's log category, with messages from info level up enabled.
 */
#include "ShellLogging.h"

Q_LOGGING_CATEGORY(lcShell, "vlm.shell", QtInfoMsg)
