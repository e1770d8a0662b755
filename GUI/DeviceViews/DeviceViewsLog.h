#pragma once

#include <QLoggingCategory>

// Diagnostics of the device views; debug lines are off unless the category is enabled.
Q_DECLARE_LOGGING_CATEGORY(lcViews)
