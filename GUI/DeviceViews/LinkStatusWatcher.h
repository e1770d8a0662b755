#pragma once

#include "OnlineDatabase.h"
#include "UiBox.h"
#include <QList>
#include <QObject>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QString>

class QAbstractItemModel;

// Turns one or two register values of a node into a card's link LED: either an ok register and a
// tuning register (each non-zero meaning set), or one register whose ok and tuning bits are read.
// The registers stay on the node's poll list so that they are read even when not on view.
class LinkStatusWatcher : public QObject
{
    Q_OBJECT

public:
    LinkStatusWatcher(QAbstractItemModel *model, const QString &okRegister,
                      const QString &tuningRegister, UiBox *target, OnlineDatabase *session,
                      QObject *parent = nullptr);
    LinkStatusWatcher(QAbstractItemModel *model, const QString &registerName, int okBit,
                      int tuningBit, UiBox *target, OnlineDatabase *session,
                      QObject *parent = nullptr);

    QModelIndex okIndex() const { return okItem; }
    QModelIndex tuningIndex() const { return tuningItem; }

public slots:
    void onDataChanged(const QModelIndex &tl, const QModelIndex &br, const QList<int> &roles);
    void onModelReset();

private:
    void start();
    void attachModel(QAbstractItemModel *newModel);
    void followSessionModel();
    void resolveIndexes();
    QPersistentModelIndex indexFor(const QString &name) const;
    void pinRegisters();
    void updateLed();

    QPointer<QAbstractItemModel> model;
    QPointer<OnlineDatabase> session;
    QString okRegister;
    QString tuningRegister;
    int okBit = 0;
    int tuningBit = 15;
    QPointer<UiBox> target;
    QPersistentModelIndex okItem;
    QPersistentModelIndex tuningItem;
};
