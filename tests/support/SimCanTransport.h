#pragma once

#include "SimTransport.h"
#include "VirtualCanBus.h"

#include <QString>

class QSocketNotifier;

// The simulator on the virtual CAN bus: one frame per unit (SimWire::canUnit), both directions.
class SimCanTransport : public SimTransport
{
    Q_OBJECT

public:
    explicit SimCanTransport(QObject *parent = nullptr);
    ~SimCanTransport() override;

    // Joins the bus in busFolder as participant name.
    bool open(const QString &busFolder, const QString &name = QStringLiteral("nodesim"));
    QString errorString() const { return QString::fromStdString(bus.errorString()); }

    bool send(const QByteArray &unit) override;
    bool isDatagram() const override { return true; }
    void close() override;

private:
    void readAll();

    VirtualCanBus bus;
    QSocketNotifier *notifier = nullptr;
};
