#pragma once

#include <QLoggingCategory>

// Log lines of the server client, the list walk and the firmware report sender.
Q_DECLARE_LOGGING_CATEGORY(lcServer)
