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

// How long the line must have been quiet before a request, and behind the answer to a program
// block before that answer counts: long enough for a second copy of an answer to show.
inline constexpr int secondFrameMs2x = 20;
inline constexpr int secondFrameMs1x = 50;
// Behind the answer to a block of the CAN-node-via-wireline transfer, on a line that has not yet
// brought a frame nobody asked for: long enough for a frame right behind the answer; a line that
// has shown a second frame gets the longer quiet above.
inline constexpr int frameBehindMs2x = 3;
// How long the line must have been quiet before each read of a value that decides something: the
// byte time-out (a 2.x line has none of its own; the STATUS port's is taken).
inline constexpr int byteTimeoutMs2x = 100;
inline constexpr int byteTimeoutMs1x = 500;
// A line that has not fallen quiet by then is taken as it is; a value read on it does not count.
inline constexpr int settleLimitMs = 2000;
// Reads of one value that decides, at most, to find two in a row that agree.
inline constexpr int agreeingReadsLimit = 5;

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
