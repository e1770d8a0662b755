#pragma once

#include "DeviceViewPage.h"

#include <QDateTime>

#include <functional>

// The page of a DC/DC power node: its status view over the tool bar and the register tree, and
// the node log report and Log Manager in its menu.
class DCDC : public DeviceViewPage
{
    Q_OBJECT

public:
    DCDC(const QString &interfaceId, uint8_t nodeId, uint32_t hwInfo, int nodeKind,
         VLMQuaysight *manager, QWidget *parent = nullptr);

    QMenu *createConfigurationMenu() override;
    void generateNodeLogReport();
    // The name suggested for the report of the node's on-board log now.
    QString suggestedReportName() const;
    // The folder the report is suggested in.
    static QString reportFolder();

    // The clock of the suggested name.
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };

protected:
    QWidget *createStatusView(QWidget *parent) override;

private:
    quint32 registerValue(quint16 address) const;
};
