#pragma once

#include "ConnectionOverlay.h"
#include "HwFwTexts.h"
#include "ModemLayout.h"
#include "ModemRowEntry.h"

#include <QList>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

class ModelBinder;
class OnlineDatabase;
class SerialBusSettings;
class SurfaceModemBox;
class VarTreeModel;

// The online view of a telemetry modem: the surface modem's box on top, one row per downhole
// modem below it (its box and its link parameters) and the link lines between them.
class ModemMain : public QWidget
{
    Q_OBJECT

public:
    static constexpr int refreshDelayMs = 2000;

    ModemMain(int dhModemCount, HwFwTexts texts, OnlineDatabase *db, SerialBusSettings *settings,
              const ModemLayout &layout, QWidget *parent = nullptr);

    void setRowEnabled(int row, bool on);
    QString modemName(int index) const;
    void forEachBinder(std::function<void(ModelBinder *)> fn);

    int rowCount() const { return int(rowList.size()); }
    const QList<ModemRowEntry> &rows() const { return rowList; }
    SurfaceModemBox *surfaceBox() const { return surface; }
    ConnectionOverlay *overlay() const { return overlayWidget; }
    bool isRefreshArmed() const { return refreshArmed; }

protected:
    bool event(QEvent *event) override;

private:
    void refreshNonPeriodics();
    void linkFailed();
    void runRefresh();
    bool anyLinkUp() const;

    int dhModemCount = 0;
    ModemLayout modemLayout;
    SerialBusSettings *settings = nullptr;
    HwFwTexts texts;
    QPointer<OnlineDatabase> db;
    QPointer<VarTreeModel> model;
    SurfaceModemBox *surface = nullptr;
    QList<ModemRowEntry> rowList;
    QPointer<ConnectionOverlay> overlayWidget;
    bool shownOnce = false;
    bool refreshArmed = false;
    QTimer refreshTimer;
};
