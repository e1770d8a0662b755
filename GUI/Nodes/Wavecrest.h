#pragma once

#include "ModemMain.h"
#include "VLMNodeBase.h"
#include "VLMQuaysight.h"

#include <QPointer>

// The page of a telemetry modem node on the node protocol: the modem view with four downhole
// modems and a bar plot of the modem's test results.
class Wavecrest : public VLMNodeBase
{
    Q_OBJECT

public:
    Wavecrest(const QString &interfaceId, uint8_t nodeId, uint32_t hwInfo, int nodeKind,
              VLMQuaysight *manager, QWidget *parent = nullptr);
    ~Wavecrest() override;

    QWidget *createOnlineView() override;
    QMenu *createConfigurationMenu() override;
    void openTestPlot();
    ModemMain *modemView() const { return modemMain; }

protected:
    QPointer<ModemMain> modemMain;
};
