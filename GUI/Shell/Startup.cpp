/*
 * Fits the main window to its screen, sets the application's colours, reports settings that could
 * not be saved and ends background work after the event loop. Placing has two halves:
 * windowPlacementFor decides from plain numbers, and fitMainWindowToScreen finds the screen and
 * applies the decision. The fitting and the report of an already known save problem are both
 * queued on the event loop, so showMainWindowFitted has to be called before reportSettingsNotSaved
 * for the message to come second.
 */
#include "Startup.h"

#include "BackgroundThreads.h"
#include "CommunicationSettings.h"
#include "DarkTitleBar.h"
#include "GatewayClient.h"
#include "ShellLogging.h"
#include "UpdateReport.h"

#include <QApplication>
#include <QDebug>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPalette>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace {

constexpr int raiseDelayMs = 250;
constexpr int backgroundDeadlineMs = 3000;
constexpr int reportSenderDeadlineMs = 3000;

} // namespace

WindowPlacement windowPlacementFor(const std::optional<QRect> &availableGeometry,
                                   double minimumRatio)
{
    WindowPlacement placement;
    if (!availableGeometry || !availableGeometry->isValid())
        return placement;
    const QRect area = *availableGeometry;
    const double height = area.height() < 1 ? 1.0 : double(area.height());
    // Divided as doubles: 3440 x 1440 gives 2.39, which meets a minimum of 2.0 and takes the left
    // half, 1720 wide; 1920 x 1080 gives 1.78 and is maximised.
    const double ratio = double(area.width()) / height;
    if (ratio >= minimumRatio) {
        placement.mode = WindowPlacement::LeftHalf;
        // Keeps the area's own corner, which a task bar or a second screen can move away from 0,
        // 0.
        placement.geometry = QRect(area.left(), area.top(), area.width() / 2, area.height());
    } else {
        placement.mode = WindowPlacement::Maximised;
    }
    return placement;
}

// Starts from the style's standard palette, so roles not set here keep the style's colours. The
// disabled shades must come after setAll, because QPalette::All writes the disabled group too and
// would replace them.
void applyApplicationPalette()
{
    QPalette palette = QApplication::style()->standardPalette();
    const auto setAll = [&palette](QPalette::ColorRole role, const char *colour) {
        palette.setBrush(QPalette::All, role, QBrush(QColor(colour)));
    };
    const auto setDisabled = [&palette](QPalette::ColorRole role, const char *colour) {
        palette.setBrush(QPalette::Disabled, role, QBrush(QColor(colour)));
    };
    setAll(QPalette::Window, "#0f1d28");
    setAll(QPalette::Base, "#27323f");
    setAll(QPalette::AlternateBase, "#142531");
    setAll(QPalette::ToolTipBase, "#142531");
    setAll(QPalette::Button, "#142531");
    setAll(QPalette::WindowText, "#F7F5F4");
    setAll(QPalette::Text, "#e8f1fb");
    setAll(QPalette::ButtonText, "#F7F5F4");
    setAll(QPalette::ToolTipText, "#F7F5F4");
    setAll(QPalette::BrightText, "#ffffff");
    setAll(QPalette::Highlight, "#1e3d52");
    setAll(QPalette::HighlightedText, "#ffffff");
    setAll(QPalette::Link, "#9EDBE3");
    setAll(QPalette::LinkVisited, "#7ab8be");

    setDisabled(QPalette::WindowText, "#4a5a68");
    setDisabled(QPalette::Text, "#4a5a68");
    setDisabled(QPalette::ButtonText, "#4a5a68");
    setDisabled(QPalette::Base, "#19222B");
    setDisabled(QPalette::Button, "#0f1d28");
    setDisabled(QPalette::Highlight, "#1a2d3a");
    setDisabled(QPalette::HighlightedText, "#4a5a68");

    QApplication::setPalette(palette);
}

void showMainWindowFitted(QWidget *window, double minimumRatio)
{
    if (!window)
        return;
    QTimer::singleShot(0, window,
                       [window, minimumRatio] { fitMainWindowToScreen(window, minimumRatio); });
}

void fitMainWindowToScreen(QWidget *window, double minimumRatio)
{
    if (!window)
        return;
    QScreen *screen = nullptr;
    // A widget has a window handle only once its native window exists; until then the primary
    // screen decides.
    if (QWindow *handle = window->windowHandle())
        screen = handle->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    std::optional<QRect> available;
    if (screen)
        available = screen->availableGeometry();

    const WindowPlacement placement = windowPlacementFor(available, minimumRatio);
    if (placement.mode == WindowPlacement::LeftHalf) {
        // A maximised state is left first, so that the half-screen geometry applies to the window
        // as shown.
        window->setWindowState(Qt::WindowNoState);
        window->setGeometry(placement.geometry);
        window->show();
    } else {
        // Sized to the area first, so that a window manager that ignores the maximised state
        // (or none at all) still gives a full-size window.
        if (available && available->isValid() && window->windowState() == Qt::WindowNoState)
            window->setGeometry(*available);
        window->showMaximized();
    }
    if (!placement.raiseAndDarken())
        return;
    // The window is the timer's context, so the call is dropped if the window goes within the 250
    // ms.
    QTimer::singleShot(raiseDelayMs, window, [window] {
        window->raise();
        window->activateWindow();
    });
    enableDarkTitleBar(window);
}

void reportSettingsNotSaved(QWidget *mainWindow)
{
    if (!mainWindow)
        return;
    const QPointer<QWidget> parent(mainWindow);
    const auto show = [parent](const QString &message) {
        if (!parent)
            return;
        auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Settings not saved"),
                                    message, QMessageBox::Ok, parent);
        // Shown literally, so that a "<" or "&" in the message is not taken for markup.
        box->setTextFormat(Qt::PlainText);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setAttribute(Qt::WA_QuitOnClose, false);
        box->setWindowModality(Qt::WindowModal);
        // Returns at once, unlike exec(), so no nested event loop runs inside the handler of the
        // signal.
        box->open();
    };
    CommunicationSettings *settings = CommunicationSettings::instance();
    if (!settings->saveProblem().isEmpty()) {
        // After the main window is shown, which is also queued.
        QTimer::singleShot(0, mainWindow,
                           [show, message = settings->saveProblem()] { show(message); });
        return;
    }
    QObject::connect(settings, &CommunicationSettings::settingsNotSaved, mainWindow, show);
}

// Both waits run even when the first one times out, so the two 3000 ms deadlines can add up to
// about 6 seconds, and each failure gets its own warning.
bool shutdownBackgroundWork()
{
    // Frees the threads that wait for the server before waiting for them.
    GatewayClient::cancelAll();
    const bool threadsStopped = waitForBackgroundThreads(backgroundDeadlineMs);
    if (!threadsStopped)
        qCWarning(lcShell).noquote() << "Shutdown: a background task did not stop in time";
    const bool senderStopped = FwLoader::UpdateReport::waitIdle(reportSenderDeadlineMs);
    if (!senderStopped)
        qCWarning(lcShell).noquote() << "Shutdown: the firmware report sender did not stop in time";
    return threadsStopped && senderStopped;
}
