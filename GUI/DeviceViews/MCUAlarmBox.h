#pragma once

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>

class ModelBinder;
class OnlineDatabase;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class VarTreeModel;

// The motor controller's alarms: the bits of "Alarm status" named by the register's bit fields
// (else by a built-in list), which of them are active and which one was raised last.
class MCUAlarmBox : public QWidget
{
    Q_OBJECT

public:
    struct AlarmRow
    {
        QListWidgetItem *item = nullptr;
        quint32 mask = 0;
    };

    explicit MCUAlarmBox(OnlineDatabase *db, QWidget *parent = nullptr);

    void setModel(VarTreeModel *model);
    static const QStringList &builtInNames();

    QListWidget *alarmList() const { return list; }
    QWidget *noAlarmWidget() const { return noAlarms; }
    QPushButton *clearButton() const { return clearBtn; }

signals:
    void alarmsChanged(QStringList active, QString latest);

public slots:
    void clearAlarms();

private:
    void bindAlarmRegister(const QList<AlarmRow> &rows);
    void updateAlarms(const QList<AlarmRow> &rows, quint32 value);

    OnlineDatabase *db = nullptr;
    QPointer<ModelBinder> binder;
    QPushButton *clearBtn = nullptr;
    QListWidget *list = nullptr;
    QWidget *noAlarms = nullptr;
    QPointer<VarTreeModel> model;
    quint32 lastValue = 0;
    quint32 latestMask = 0;
};
