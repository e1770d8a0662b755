/*
 * Gives the program-wide texts, resource paths and number-to-label tables their values, and works
 * out the platform's root for the default data folders.
 */
#include "Constants.h"

#include <QDir>

namespace Constants {

const QString applicationName = QStringLiteral("VLM Quaysight");
const QString applicationVersion = QStringLiteral("2.0.00");
const QString supportEmailAddress = QStringLiteral("support@velmora.example");
const QString webPageAddress = QStringLiteral("https://www.velmora.example");
const QString uiFontPath = QStringLiteral(":/resources/fonts/PXGrotesk/PxGroteskRegular.ttf");
const QString styleSheetPath = QStringLiteral(":/resources/style.css");

// The keys start at 2, so value(0) or value(1) gives an empty string; reading with value() also
// avoids the insertion that operator[] would need and a const map refuses.
const QMap<int, QString> interfaceTypeNames = {
    {2, QStringLiteral("PCAN")},     {3, QStringLiteral("CANdoISO")},
    {4, QStringLiteral("USB-8473")}, {5, QStringLiteral("USB-8502")},
    {6, QStringLiteral("USB UART")}, {7, QStringLiteral("UDP")},
};

const QMap<int, QString> protocolNames = {
    {0, QStringLiteral("VLM Protocol")},
    {1, QStringLiteral("Telemetry Protocol")},
};

const QMap<int, QString> modemNames = {
    {0, QStringLiteral("TS modem (topside)")},
    {1, QStringLiteral("DH modem (downhole)")},
};

const QMap<int, QString> enableNames = {
    {0, QStringLiteral("Disabled")},
    {1, QStringLiteral("Enabled")},
};

// A function, not a constant: away from Windows, the home folder is asked for at each call.
// Forward slashes serve on both branches, since Qt accepts them on Windows too.
QString defaultToolsRoot()
{
#ifdef Q_OS_WIN
    return QStringLiteral("C:/VLM Tools/VLM Quaysight");
#else
    return QDir::homePath() + QStringLiteral("/VLM Tools/VLM Quaysight");
#endif
}

} // namespace Constants
