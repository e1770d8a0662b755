/*
 * Turns one or two registers of the variable tree into a link state number on a card. Both
 * constructors attach the model first and then run start(), which looks up the registers, puts
 * their addresses on the poll list and sets the LED. From then on a data change touching the
 * watched rows refreshes the LED. A model reset or a newly loaded session model repeats the
 * lookup, because the stored indexes belong to one model.
 */
#include "LinkStatusWatcher.h"

#include "OnlineDatabase.h"
#include "RegisterPollList.h"
#include "UiBox.h"
#include "VarTreeModel.h"
#include "VarTreeNode.h"

// Two-register mode. An empty tuningName makes updateLed() read bits from okName instead, with the
// default bits 0 and 15.
LinkStatusWatcher::LinkStatusWatcher(QAbstractItemModel *sourceModel, const QString &okName,
                                     const QString &tuningName, UiBox *led,
                                     OnlineDatabase *db, QObject *parent)
    : QObject(parent)
    , session(db)
    , okRegister(okName)
    , tuningRegister(tuningName)
    , target(led)
{
    attachModel(sourceModel);
    start();
}

LinkStatusWatcher::LinkStatusWatcher(QAbstractItemModel *sourceModel, const QString &registerName,
                                     int ok, int tuning, UiBox *led, OnlineDatabase *db,
                                     QObject *parent)
    : QObject(parent)
    , session(db)
    , okRegister(registerName)
    , okBit(ok)
    , tuningBit(tuning)
    , target(led)
{
    attachModel(sourceModel);
    start();
}

void LinkStatusWatcher::start()
{
    // A reloaded Reglist replaces the session's model: the watcher moves to the new one.
    if (session)
        connect(session, &OnlineDatabase::dbLoaded, this, &LinkStatusWatcher::followSessionModel);
    resolveIndexes();
    updateLed();
}

void LinkStatusWatcher::attachModel(QAbstractItemModel *newModel)
{
    // Drops all connections from the old model to this object, the destroyed lambda included, so a
    // model left behind cannot clear the indexes of its successor.
    if (model)
        disconnect(model, nullptr, this, nullptr);
    model = newModel;
    if (!model)
        return;
    connect(model, &QAbstractItemModel::dataChanged, this, &LinkStatusWatcher::onDataChanged);
    connect(model, &QAbstractItemModel::modelReset, this, &LinkStatusWatcher::onModelReset);
    // A gone model shows "N/A" rather than the last state.
    connect(model, &QObject::destroyed, this, [this] {
        okItem = QPersistentModelIndex();
        tuningItem = QPersistentModelIndex();
        updateLed();
    });
}

void LinkStatusWatcher::followSessionModel()
{
    if (!session || !session->model || session->model == model)
        return;
    attachModel(session->model);
    onModelReset();
}

QPersistentModelIndex LinkStatusWatcher::indexFor(const QString &name) const
{
    auto *tree = qobject_cast<VarTreeModel *>(model);
    if (name.isEmpty() || !tree)
        return {};
    const VarTreeNode *node = tree->findNode(name);
    if (!node)
        return {};
    // Column 1 holds the register's value, which updateLed() reads. An unknown name or another
    // kind of model gives an invalid index.
    return QPersistentModelIndex(tree->indexForNode(node, 1));
}

void LinkStatusWatcher::resolveIndexes()
{
    okItem = QPersistentModelIndex();
    tuningItem = QPersistentModelIndex();
    if (!model)
        return;
    okItem = indexFor(okRegister);
    tuningItem = indexFor(tuningRegister);
    pinRegisters();
}

void LinkStatusWatcher::pinRegisters()
{
    auto *tree = qobject_cast<VarTreeModel *>(model);
    if (!tree || !session || !session->pollList)
        return;
    for (const QString &name : {okRegister, tuningRegister}) {
        if (name.isEmpty())
            continue;
        if (const VarTreeNode *node = tree->findNode(name)) {
            // Address 0 counts as "no register" and is not polled.
            const quint16 address = node->registerAddress();
            if (address != 0)
                session->pollList->addAddress(address);
        }
    }
}

// Sends 4 when the ok register cannot be found, otherwise ok (1) plus tuning (2). With bits 0 and
// 15, a value of 0x8001 gives 3 and 0x8000 gives 2.
void LinkStatusWatcher::updateLed()
{
    if (!target)
        return;
    if (!okItem.isValid() || !model) {
        target->setLinkStatus(4);
        return;
    }
    const quint32 v1 = model->data(okItem, Qt::EditRole).toUInt();
    bool ok = false;
    bool tuning = false;
    if (tuningRegister.isEmpty()) {
        ok = (v1 >> (quint32(okBit) % 32u)) & 1u;
        tuning = (v1 >> (quint32(tuningBit) % 32u)) & 1u;
    } else {
        ok = v1 != 0;
        tuning = tuningItem.isValid() && model->data(tuningItem, Qt::EditRole).toUInt() != 0;
    }
    target->setLinkStatus((ok ? 1 : 0) + (tuning ? 2 : 0));
}

void LinkStatusWatcher::onDataChanged(const QModelIndex &tl, const QModelIndex &br,
                                      const QList<int> &)
{
    // Only rows are compared, not parents. A change at the same row elsewhere in the tree merely
    // causes one more read of the same values.
    const auto within = [&](const QPersistentModelIndex &index) {
        return index.isValid() && index.row() >= tl.row() && index.row() <= br.row();
    };
    if (within(okItem) || within(tuningItem))
        updateLed();
}

void LinkStatusWatcher::onModelReset()
{
    resolveIndexes();
    updateLed();
}
