#pragma once

#include "DeviceViewPage.h"

#include <QPointer>

class MCUMain;

// The page of a motor controller: its status view over the tool bar and the register tree, with a
// switch for the position control card kept in the user's settings.
class Rotek : public DeviceViewPage
{
    Q_OBJECT

public:
    static constexpr const char *showPositionKey = "MotorControl/showPosition";

    Rotek(const QString &interfaceId, uint8_t nodeId, uint32_t hwInfo, int nodeKind,
          VLMQuaysight *manager, QWidget *parent = nullptr);

    MCUMain *motorView() const;
    QAction *positionAction = nullptr;

protected:
    QWidget *createStatusView(QWidget *parent) override;
    void addToolBarEntries(QToolBar *bar) override;
    void statusViewRebuilt() override;

private:
    void applyPositionShown(bool shown);
};
