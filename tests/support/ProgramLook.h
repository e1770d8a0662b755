#pragma once

// The program's own look for a test that judges what a user sees: Fusion, the application
// palette and style sheet; the test's own look comes back when the object goes.

#include "MainWindow.h"
#include "Startup.h"

#include <QApplication>
#include <QStyle>

class ProgramLook
{
public:
    ProgramLook()
        : oldStyle(QApplication::style()->name())
    {
        QApplication::setStyle(QStringLiteral("Fusion"));
        applyApplicationPalette();
        qApp->setStyleSheet(loadStyleSheet(QStringLiteral(":/resources/style.css")));
    }
    ~ProgramLook()
    {
        qApp->setStyleSheet(QString());
        QApplication::setStyle(oldStyle);
        QApplication::setPalette(QApplication::style()->standardPalette());
    }
    ProgramLook(const ProgramLook &) = delete;
    ProgramLook &operator=(const ProgramLook &) = delete;

private:
    QString oldStyle;
};
