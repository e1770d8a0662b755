#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <array>

namespace FwLoader {

// One CAN data frame of the boot protocols; always an 11-bit identifier.
struct BootCanFrame
{
    quint32 identifier = 0;
    quint8 length = 0;
    std::array<quint8, 8> data{};

    friend bool operator==(const BootCanFrame &, const BootCanFrame &) = default;
};

// Moves boot frames to and from a node's bootloader. Every int result is one of Result.
class BootTransport
{
public:
    enum Result { Answered = 0, NoAnswer = 1, NotSupported = 2 };

    virtual ~BootTransport();

    virtual QString name() const = 0;
    virtual bool isCan() const = 0;
    virtual int transact(const QByteArray &request, quint8 expect0, quint8 expect1,
                         quint8 expectCommand, bool checkCommand, int retries, int waitTicks,
                         QByteArray &reply);
    virtual int send(const QByteArray &bytes);
    virtual int transact1x(const QByteArray &request, int retries, int timeoutMs,
                           QByteArray &reply);
    virtual int sendAndCollect(const QByteArray &request, int retries, QByteArray &reply);
    virtual int sendCan(const BootCanFrame &frame);
    virtual int transactCan(const BootCanFrame &request, BootCanFrame &reply,
                            const BootCanFrame &expected, int retries, int timeoutMs,
                            bool keepTrying);
    virtual void pause(int ms) = 0;
    // Up to 7 further bytes of the exchange sendAndCollect began, read the same way but without
    // writing anything, the first of them waited for firstByteMs: for answers to earlier
    // requests that came in the way of this one's, and for what follows an answer.
    virtual int collectMore(QByteArray &reply, int firstByteMs);
};

} // namespace FwLoader
