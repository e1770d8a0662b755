#pragma once

// The program's own look for the showcases: Fusion, the application palette and a style sheet.
#include "Startup.h"

#include <QApplication>
#include <QSize>
#include <QStringList>

inline void useProgramLook(QApplication &app,
                           const QString &sheet = QStringLiteral(":/resources/style.css"))
{
    QApplication::setStyle(QStringLiteral("Fusion"));
    applyApplicationPalette();
    app.setStyleSheet(loadStyleSheet(sheet));
}

// A window size given as "WxH" on the command line at the index, else the fallback.
inline QSize showcaseSize(const QStringList &args, int index, const QSize &fallback)
{
    const QStringList parts = args.value(index).split(u'x');
    bool okW = false;
    bool okH = false;
    const QSize size(parts.value(0).toInt(&okW), parts.value(1).toInt(&okH));
    return okW && okH && size.isValid() ? size : fallback;
}
