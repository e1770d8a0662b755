#include "DarkTitleBar.h"

#include <QWidget>
#include <QtGlobal>

#ifdef Q_OS_WIN
#include <windows.h>

#include <dwmapi.h>
#endif

void enableDarkTitleBar(QWidget *window)
{
    if (!window)
        return;
#ifdef Q_OS_WIN
    // Attribute 20 is the documented one; builds of Windows 10 before 20H1 only know 19.
    const HWND handle = reinterpret_cast<HWND>(window->winId());
    const BOOL dark = TRUE;
    if (FAILED(DwmSetWindowAttribute(handle, 20, &dark, sizeof(dark))))
        DwmSetWindowAttribute(handle, 19, &dark, sizeof(dark));
#endif
}
