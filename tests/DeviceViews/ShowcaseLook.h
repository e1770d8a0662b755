#pragma once

// The program's own look for the showcases: Fusion, the application palette and a style sheet.
#include "Startup.h"

#include <QApplication>

inline void useProgramLook(QApplication &app,
                           const QString &sheet = QStringLiteral(":/resources/style.css"))
{
    QApplication::setStyle(QStringLiteral("Fusion"));
    applyApplicationPalette();
    app.setStyleSheet(loadStyleSheet(sheet));
}
