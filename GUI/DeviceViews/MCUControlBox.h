#pragma once

#include "MCUBoxBase.h"

#include <QList>
#include <QPair>
#include <QPointer>
#include <QStringList>

class MCUAlarmBox;
class MCUDriveDiagram;
class QFrame;
class QGridLayout;
class QLabel;
class QPushButton;

// The middle card of the motor-controller page: signal boxes in a left and a right column group
// around the drive column (column header, drive diagram with the drive state and the alarm line,
// Start/Stop), the highlight of the quantity that controls the regulation loop and the combined
// "Id / Iq [A]" cell.
class MCUControlBox : public MCUBoxBase
{
    Q_OBJECT

public:
    using ControlPair = QPair<QPointer<QFrame>, quint32>;

    MCUControlBox(const QString &title, OnlineDatabase *db, QWidget *parent = nullptr);
    ~MCUControlBox() override;

    void bind(VarTreeModel *model, const QList<SignalPairSpec> &signalTable);
    // The mask of the "Drive state" bit field that marks a signal as the controlling one; 0 when
    // the signal has none.
    static quint32 controlLoopMask(const QString &valueRegister);

    QStringList orderedAlarms() const;

    QGridLayout *grid() const { return gridLayout; }
    MCUDriveDiagram *driveDiagram() const { return diagram; }
    QLabel *driveStateLabel() const { return driveState; }
    QFrame *alarmStateFrame() const { return alarmState; }
    QLabel *alarmItemLabel() const { return alarmItem; }
    QPushButton *alarmClearButton() const { return clearButton; }
    QPushButton *startButton() const { return startBtn; }
    QFrame *alarmOverlay() const { return overlay; }
    MCUAlarmBox *alarmBox() const { return alarms; }

public slots:
    void updateAlarmLine(const QStringList &active, const QString &latest);
    void showAlarmOverlay();
    void hideAlarmOverlay();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void buildAlarmLine(QWidget *parent);
    void buildSignalRows(VarTreeModel *model, const QList<SignalPairSpec> &signalTable);
    void bindControls(VarTreeModel *model);
    void bindDriveStateDisplay(VarTreeModel *model);
    void bindControlState(VarTreeModel *model, const QList<ControlPair> &pairs);
    QWidget *createIdIqCell(VarTreeModel *model, QWidget *parent);
    void fillAlarmOverlay(const QStringList &ordered);

    QWidget *gridHost = nullptr;
    QGridLayout *gridLayout = nullptr;
    MCUDriveDiagram *diagram = nullptr;
    QLabel *driveState = nullptr;
    QFrame *alarmState = nullptr;
    QLabel *alarmItem = nullptr;
    QPointer<QFrame> overlay;
    QPushButton *clearButton = nullptr;
    bool alarmLineDrawn = false;
    QStringList shownAlarms;
    QString shownLatest;
    QPushButton *startBtn = nullptr;
    MCUAlarmBox *alarms = nullptr;
};
