#pragma once

#include "DeviceViewPage.h"

// The page of a Tarvel node: its status view over the tool bar and the register tree.
class Tarvel : public DeviceViewPage
{
    Q_OBJECT

public:
    Tarvel(const QString &interfaceId, uint8_t nodeId, uint32_t hwInfo, int nodeKind,
           VLMQuaysight *manager, QWidget *parent = nullptr);

protected:
    QWidget *createStatusView(QWidget *parent) override;
};
