/*
 * Adapts the modem page to nodes that speak the status protocol. The interface settings decide
 * between a downhole and a topside variant, and that one test selects both the register list and
 * the modem layout, which keeps the two matched. Register writes are limited to the protocol's
 * address range, and identity texts and firmware target are cut from the packed hardware and
 * firmware words.
 */
#include "WavecrestStatus.h"

#include "NodesLogging.h"

#include "ModemMain.h"
#include "SerialBusSettings.h"

#include <QtDebug>

namespace {

constexpr int usbUartType = 6;
constexpr int telemetryProtocol = 1;
constexpr uint8_t highestStatusRegister = 0x7F;

} // namespace

// For example, hw 0x00020103 gives "2-1-3" and fw 0x0801 gives "8.1"; firmware bits above the low
// 16 are ignored.
HwFwTexts firmwareInfoText(uint32_t hw, uint32_t fw)
{
    return {QStringLiteral("%1-%2-%3").arg(hw >> 16).arg((hw >> 8) & 0xFF).arg(hw & 0xFF),
            QStringLiteral("%1.%2").arg((fw >> 8) & 0xFF).arg(fw & 0xFF)};
}

WavecrestStatus::WavecrestStatus(const QString &interfaceId, uint8_t nodeId, uint32_t hwInfo,
                                 int nodeKind, VLMQuaysight *manager, QWidget *parent)
    : Wavecrest(interfaceId, nodeId, hwInfo, nodeKind, manager, parent)
{
    qCDebug(lcNodes) << "WavecrestStatus created (Modem Status protocol)";
}

// All three settings must match; without settings the node counts as topside.
bool WavecrestStatus::isDownholeVariant() const
{
    const SerialBusSettings *s = interfaceSettings();
    return s && s->interfaceType == usbUartType && s->protocol == telemetryProtocol &&
           s->baudRate == downholeBaudRate;
}

QString WavecrestStatus::reglistFileName(bool)
{
    return isDownholeVariant() ? QStringLiteral("Reglist_ModemStatus_DH.json")
                               : QStringLiteral("Reglist_ModemStatus.json");
}

QString WavecrestStatus::reglistFolder() const
{
    return QStringLiteral(":/resources/reglists");
}

// Refuses registers above 0x7F by returning a message of length 0. Register 0x90, for instance,
// would otherwise land on 0x10, the serial number register.
Message WavecrestStatus::writeRegisterReq(uint8_t reg, uint value)
{
    // The telemetry frame carries 7 register bits: clearing bit 7 would write another register.
    if (reg > highestStatusRegister) {
        // Remembers refused registers so that repeated writes log one warning per register for
        // this page.
        if (!refusedRegisters.contains(reg)) {
            refusedRegisters.insert(reg);
            qCWarning(lcNodes).noquote() << "WavecrestStatus: register"
                                 << QStringLiteral("0x") + QString::number(reg, 16).toUpper()
                                 << "does not fit the 7-bit register field of the status "
                                    "protocol -- not written";
        }
        Message none;
        none.len = 0;
        return none;
    }
    return Message(reg, quint32(value));
}

uint8_t WavecrestStatus::serialNumberRegister() const
{
    return 16;
}

FirmwareCatalog::Target WavecrestStatus::firmwareTarget() const
{
    FirmwareCatalog::Target target;
    target.hwType = quint16(hardwareInfo() >> 16);
    target.hwRevision = quint8((hardwareInfo() >> 8) & 0xFF);
    const uint32_t fw = firmwareInfo();
    // A firmware word of 0 leaves the target's version fields at their defaults instead of setting
    // version 0.0.
    if (fw != 0) {
        target.fwMajor = int((fw >> 8) & 0xFF);
        target.fwMinor = int(fw & 0xFF);
    }
    return target;
}

QWidget *WavecrestStatus::createOnlineView()
{
    if (isDownholeVariant()) {
        modemMain = new ModemMain(1, identityTexts(), session(), interfaceSettings(),
                                  downholeModemLayout(), this);
    } else {
        // Firmware 0x0801 has major version 8 and gets two modems; 0x0901 gets one. The count is
        // fixed when the view is created.
        const int count = ((firmwareInfo() >> 8) & 0xFF) == 8 ? 2 : 1;
        modemMain = new ModemMain(count, identityTexts(), session(), interfaceSettings(),
                                  topsideModemLayout(), this);
    }
    return modemMain;
}

void WavecrestStatus::splitIdentity()
{
    setIdentityTexts(firmwareInfoText(hardwareInfo(), firmwareInfo()));
}
