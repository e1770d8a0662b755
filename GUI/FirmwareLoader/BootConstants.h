#pragma once

#include <QString>
#include <QtGlobal>

// Command codes of the node bootloader 2.x and the texts several routines return.
namespace FwLoader::Boot {

inline constexpr quint8 cmdRegisterAnswer = 0x02;
inline constexpr quint8 cmdRegisterRead = 0x20;
inline constexpr quint8 cmdConnect = 0x55;
inline constexpr quint8 cmdBootInfo = 0xD0;
inline constexpr quint8 cmdSerialNumber = 0xD2;
inline constexpr quint8 cmdProgramBlock = 0xD4;
inline constexpr quint8 cmdDecryptionMode = 0xD5;
inline constexpr quint8 cmdReadFlash = 0xD7;
inline constexpr quint8 cmdErase = 0xD8;
inline constexpr quint8 cmdChecksum = 0xDA;
inline constexpr quint8 cmdFileFormat = 0xDB;
inline constexpr quint8 cmdBlockStart = 0xDC;
inline constexpr quint8 cmdBlockData = 0xDD;
inline constexpr quint8 cmdNodeError = 0xDE;
inline constexpr quint8 cmdStart = 0xDF;

inline const QString noResponseBare = QStringLiteral("Error: No response\r");
inline const QString noResponseFromDevice = QStringLiteral("Error: No response from device\r");
inline const QString noResponseFullStop = QStringLiteral("Error: No response from device.\r");
inline const QString noResponseTryAgain =
    QStringLiteral("Error: No response from device, check connection and try again.\r");
inline const QString completeText = QStringLiteral("Complete\r");
inline const QString successText = QStringLiteral("Success!\r");
inline const QString checksumErrorText = QStringLiteral("Error: Checksum error\r");
inline const QString dataChecksumErrorText =
    QStringLiteral("Error: CAN data checksum error, please retry.\r");

} // namespace FwLoader::Boot
