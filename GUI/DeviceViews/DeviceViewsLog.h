#pragma once

#include <QLoggingCategory>
#include <QString>

// Diagnostics of the device views; debug lines are off unless the category is enabled.
Q_DECLARE_LOGGING_CATEGORY(lcViews)

namespace DeviceViewsText {

// Text from a Reglist or a node as a tool tip that Qt cannot take for rich text.
QString plainToolTip(const QString &text);

} // namespace DeviceViewsText
