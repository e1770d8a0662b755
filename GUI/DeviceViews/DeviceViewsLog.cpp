#include "DeviceViewsLog.h"

Q_LOGGING_CATEGORY(lcViews, "vlm.views", QtInfoMsg)

namespace DeviceViewsText {

QString plainToolTip(const QString &text)
{
    if (text.isEmpty())
        return text;
    return QStringLiteral("<p style='white-space:pre'>%1</p>").arg(text.toHtmlEscaped());
}

} // namespace DeviceViewsText
