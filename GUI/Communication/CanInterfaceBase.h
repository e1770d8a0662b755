#pragma once

#include "CANMessage.h"
#include "CommInterfaceBase.h"

#include <functional>

// Common base of the CAN ports: node messages go out as CAN frames, byte arrays are refused, and
// received frames go either to a raw-frame handler (the firmware loader) or into the request
// engine.
class CanInterfaceBase : public CommInterfaceBase
{
    Q_OBJECT

public:
    using CommInterfaceBase::CommInterfaceBase;

    // While set, every received frame goes here and nowhere else.
    std::function<void(const CANMessage &)> rawFrameHandler;

    using CommInterfaceBase::write;
    qint64 write(const Message &msg) override;
    qint64 write(const QByteArray &bytes) override;
    void frameReceived(const QByteArray &bytes) override;
    // Number of data bytes written, or -1.
    virtual qint64 write(const CANMessage &frame) = 0;

protected:
    // The port's own readiness: its adapter is open and can take a frame.
    virtual bool transportReady() const = 0;
    // Receive tail shared by the CAN ports: the raw-frame handler, else dump, map and dispatch.
    void dispatchFrame(const CANMessage &frame);

private:
    const char *className() const;
};
