/*
 * Carries units between the simulator and the virtual CAN bus, one bus frame for each. Opening
 * closes any earlier attachment, joins the bus and watches its descriptor. When that turns
 * readable, readAll drains the waiting frames and emits them in the canUnit layout, which send
 * unpacks for the way out.
 */
#include "SimCanTransport.h"

#include "SimWire.h"

#include <QSocketNotifier>

#include <cstring>

SimCanTransport::SimCanTransport(QObject *parent)
    : SimTransport(parent)
{}

SimCanTransport::~SimCanTransport()
{
    close();
}

bool SimCanTransport::open(const QString &busFolder, const QString &name)
{
    close();
    if (!bus.attach(busFolder.toStdString(), name.toStdString()))
        return false;
    notifier = new QSocketNotifier(bus.descriptor(), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &SimCanTransport::readAll);
    return true;
}

void SimCanTransport::close()
{
    // The notifier goes first, so that nothing still watches the descriptor when the bus detaches.
    delete notifier;
    notifier = nullptr;
    bus.detach();
}

bool SimCanTransport::send(const QByteArray &unit)
{
    if (unit.size() != SimWire::canUnitSize)
        return false;
    VirtualCanFrame frame;
    std::memcpy(&frame.id, unit.constData(), 4);
    frame.extended = quint8(unit[4]) & 1;
    frame.remote = quint8(unit[4]) & 2;
    frame.length = quint8(unit[5]);
    std::memcpy(frame.data, unit.constData() + 6, 8);
    return bus.send(frame);
}

void SimCanTransport::readAll()
{
    VirtualCanFrame frame;
    // A bus error is passed over and reading goes on; any other result without a frame ends it.
    for (;;) {
        const auto result = bus.receive(frame, 0);
        if (result == VirtualCanBus::Result::Frame) {
            const QByteArray data(reinterpret_cast<const char *>(frame.data), 8);
            emit received(
                SimWire::canUnit(frame.id, frame.extended, frame.length, data, frame.remote));
        } else if (result != VirtualCanBus::Result::BusError) {
            return;
        }
    }
}
