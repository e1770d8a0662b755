#pragma once

#include "Wavecrest.h"

#include <QSet>

// The page of a modem on a serial interface set to the Telemetry Protocol: the modem speaks the
// modem status protocol, whose register map comes from the program's built-in Reglists.
class WavecrestStatus : public Wavecrest
{
    Q_OBJECT

public:
    static constexpr int downholeBaudRate = 125000;

    WavecrestStatus(const QString &interfaceId, uint8_t nodeId, uint32_t hwInfo, int nodeKind,
                    VLMQuaysight *manager, QWidget *parent = nullptr);

    QString reglistFileName(bool padded) override;
    QString reglistFolder() const override;
    Message writeRegisterReq(uint8_t reg, uint value) override;
    uint8_t serialNumberRegister() const override;
    FirmwareCatalog::Target firmwareTarget() const override;
    QWidget *createOnlineView() override;
    void splitIdentity() override;

    // The downhole modem's status port: a USB UART at 125000 bit/s on the Telemetry Protocol.
    bool isDownholeVariant() const;

private:
    QSet<uint8_t> refusedRegisters;
};

HwFwTexts firmwareInfoText(uint32_t hw, uint32_t fw);
