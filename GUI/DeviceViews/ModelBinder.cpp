/*
 * Keeps a list of bindings between registers in a model and sinks that take text, and pushes a new
 * text when a register's value changes. A change reaches onDataChanged(), which pushes at once, or
 * marks the binding stale while the binder is held or a batch is open; pushStale() delivers the
 * marked ones later. Model indexes are cached per binding and looked up again whenever the model
 * changes its structure or is replaced. One-shot reads run beside this: they stay pending until an
 * answer arrives and are repeated by a timer.
 */
#include "ModelBinder.h"

#include "DeviceViewsLog.h"
#include "OnlineDatabase.h"
#include "RegisterPollList.h"
#include "RegisterValueBatch.h"
#include "VarTreeModel.h"
#include "VarTreeNode.h"

#include <algorithm>
#include <cmath>

namespace {

// Whole values are shown exactly, so that a text parsed back (or written) keeps every digit.
QString numberText(double x, int decimals)
{
    if (decimals >= 0)
        return QString::number(x, 'f', decimals);
    // Below 2^53 a double holds every whole number exactly, and the cast to qint64 cannot
    // overflow. So 1234567 gives "1234567", where the six digits of the last line would give
    // "1.23457e+06".
    if (std::isfinite(x) && x == std::trunc(x) && std::fabs(x) < 9007199254740992.0)
        return QString::number(qint64(x));
    return QString::number(x, 'g', 6);
}

QString indexedParent(const ModelBinder::Spec &spec)
{
    // The marker is checked first because arg() on a text without one only logs a warning. "Group
    // %1" with index 2 gives "Group 2"; a parent without a marker is used as it is.
    return spec.parent.contains(QLatin1String("%1")) ? spec.parent.arg(spec.index) : spec.parent;
}

bool streams(const VarTreeModel *model, quint16 address)
{
    const RegisterRecord *record = model ? model->registerAt(address) : nullptr;
    return record && record->streaming;
}

} // namespace

// Without a database nothing is connected and there is no model: bind() still records bindings,
// but they stay unresolved.
ModelBinder::ModelBinder(OnlineDatabase *database, QObject *parent)
    : QObject(parent)
    , db(database)
{
    retryTimer.setInterval(retryIntervalMs);
    connect(&retryTimer, &QTimer::timeout, this, &ModelBinder::retryPending);
    pushTimer.setSingleShot(true);
    pushTimer.setTimerType(Qt::PreciseTimer);
    connect(&pushTimer, &QTimer::timeout, this, &ModelBinder::pushStale);
    if (db) {
        connect(db, &OnlineDatabase::onUpdateNode, this, &ModelBinder::onRegisterUpdated);
        connect(db, &OnlineDatabase::periodicRegistersUpdated, this,
                &ModelBinder::onPeriodicRegistersUpdated);
        // A reloaded Reglist replaces the session's model: the bindings move to the new one.
        connect(db, &OnlineDatabase::dbLoaded, this, &ModelBinder::followSessionModel);
        attachModel(db->model);
    }
}

void ModelBinder::attachModel(VarTreeModel *newModel)
{
    // The old model may live on, and its signals must no longer touch bindings that point into the
    // new one.
    if (model)
        disconnect(model, nullptr, this, nullptr);
    model = newModel;
    if (!model)
        return;
    connect(model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &tl, const QModelIndex &br) { onDataChanged(tl, br); });
    // The cached indexes are plain QModelIndex values, which do not survive a structural change,
    // so each of these signals has them looked up again.
    connect(model, &QAbstractItemModel::modelReset, this, &ModelBinder::resolveAll);
    connect(model, &QAbstractItemModel::layoutChanged, this, &ModelBinder::resolveAll);
    connect(model, &QAbstractItemModel::rowsInserted, this, &ModelBinder::resolveAll);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &ModelBinder::resolveAll);
}

// Moves the bindings to the database's current model. A register that has changed its address, say
// from 0x20 to 0x24, is pinned again under the new one unless it streams or is not meant to be
// polled. A register the new model lacks keeps its old address, and its widget keeps the last
// text, since refreshAll() passes over it.
void ModelBinder::followSessionModel()
{
    if (!db || db->model == model)
        return;
    attachModel(db->model);
    for (Binding &binding : bindings) {
        const quint16 before = binding.address;
        resolve(binding);
        if (binding.address != before && !binding.periodic && binding.spec.poll)
            pin(binding.address);
    }
    refreshAll();
}

VarTreeNode *ModelBinder::findNode(const Spec &spec) const
{
    if (!model)
        return nullptr;
    const auto childNamed = [](const VarTreeNode *parent, const QString &name) -> VarTreeNode * {
        if (!parent)
            return nullptr;
        for (VarTreeNode *child : parent->children()) {
            if (QAnyStringView::compare(child->nameView(), name, Qt::CaseInsensitive) == 0)
                return child;
        }
        return nullptr;
    };
    switch (spec.kind) {
    case ChildOfParent:
        return childNamed(model->findNode(spec.parent), spec.name);
    case ChildOfIndexedParent:
        return childNamed(model->findNode(indexedParent(spec)), spec.name);
    case BankedName:
        if (spec.index < 0)
            return nullptr;
        return model->findNode(QStringLiteral("Bank%1 %2").arg(spec.index).arg(spec.name));
    case Leaf:
        return model->findLeaf(spec.name);
    case AddressMask:
        return model->findByAddressAndMask(spec.address, quint32(spec.mask));
    case Name:
    default:
        return model->findNode(spec.name);
    }
}

QString ModelBinder::pathText(const Spec &spec)
{
    switch (spec.kind) {
    case ChildOfParent:
        return QStringLiteral("ChildrenOf(%1) / %2").arg(spec.parent, spec.name);
    case ChildOfIndexedParent:
        return QStringLiteral("Parent(%1) / %2").arg(indexedParent(spec), spec.name);
    case BankedName:
        return QStringLiteral("Bank%1 %2").arg(spec.index).arg(spec.name);
    case AddressMask:
        return QStringLiteral("0x%1/%2").arg(spec.address, 4, 16, QLatin1Char('0')).arg(spec.mask);
    case Name:
    case Leaf:
    default:
        return spec.name;
    }
}

// Returns the position of the new binding in allBindings(). Nothing is pushed here, so the first
// text comes with refreshAll() or the next change. A register that is not found still gets its
// binding, with address 0 and no indexes, and a later resolve() can fill them in.
int ModelBinder::bind(const Spec &spec, Sink sink)
{
    Binding binding;
    binding.spec = spec;
    binding.sink = std::move(sink);
    binding.key = pathText(spec);
    if (VarTreeNode *node = findNode(spec)) {
        resolve(binding);
        binding.address = node->registerAddress();
        binding.periodic = streams(model, binding.address);
        if (!binding.periodic && spec.poll)
            pin(binding.address);
    }
    bindings.append(std::move(binding));
    return int(bindings.size() - 1);
}

void ModelBinder::pin(quint16 address)
{
    // Address 0 stands for "no register" throughout this class.
    if (address != 0 && db && db->pollList)
        db->pollList->addAddress(address);
}

void ModelBinder::resolve(Binding &binding)
{
    if (!model) {
        binding.valueIndex = QModelIndex();
        binding.unitIndex = QModelIndex();
        return;
    }
    if (VarTreeNode *node = findNode(binding.spec)) {
        binding.valueIndex = model->indexForNode(node, binding.spec.valueColumn);
        binding.unitIndex = binding.spec.unitColumn < 0
                                ? QModelIndex()
                                : model->indexForNode(node, binding.spec.unitColumn);
        // The address changes only when the node is found; otherwise the last known one stays and
        // just the indexes are cleared.
        binding.address = node->registerAddress();
    } else {
        binding.valueIndex = QModelIndex();
        binding.unitIndex = QModelIndex();
    }
    if (const RegisterRecord *record = model->registerAt(binding.address))
        binding.periodic = record->streaming;
}

void ModelBinder::resolveAll()
{
    for (Binding &binding : bindings)
        resolve(binding);
}

// A missing or non-numeric value counts as 0. Scaling comes first, so a formatter gets the scaled
// number and then decides the whole text, with decimals ignored. Without a formatter, a raw 1234
// with scale 0.1, one decimal and unit "V" becomes "123.4 V".
QString ModelBinder::valueText(const Binding &binding) const
{
    double v = 0.0;
    if (model && binding.valueIndex.isValid()) {
        bool ok = false;
        v = model->data(binding.valueIndex, Qt::EditRole).toDouble(&ok);
        if (!ok)
            v = 0.0;
    }
    QString unit;
    if (model && binding.spec.appendUnit && binding.unitIndex.isValid())
        unit = model->data(binding.unitIndex, Qt::DisplayRole).toString();
    const double scaled = v * binding.spec.scale;
    if (binding.spec.formatter)
        return binding.spec.formatter(scaled, unit);
    QString text = numberText(scaled, binding.spec.decimals);
    if (binding.spec.appendUnit && !unit.isEmpty())
        text += u' ' + unit;
    return text;
}

void ModelBinder::push(const Binding &binding) const
{
    if (binding.sink)
        binding.sink(valueText(binding));
}

// Pushes every binding whose register exists, changed or not, and does so even while the binder is
// held. The stale mark is cleared, as the sink now has the current value.
void ModelBinder::refreshAll()
{
    if (!model)
        return;
    for (Binding &binding : bindings) {
        if (!findNode(binding.spec))
            continue;
        resolve(binding);
        binding.stale = false;
        push(binding);
    }
}

void ModelBinder::setHeld(bool hold)
{
    if (held == hold)
        return;
    held = hold;
    if (!held)
        pushStale();
}

void ModelBinder::queuePush()
{
    if (pushQueued)
        return;
    pushQueued = true;
    // Values streaming in: at most one round of pushes a frame, each with the latest values. The
    // first change after a quiet frame is pushed when its batch ends; the timer stands behind it
    // should the batch not end in this turn of the event loop.
    const qint64 wait = sincePush.isValid() ? pushIntervalMs - sincePush.elapsed() : 0;
    pushTimer.start(int(std::max<qint64>(wait, 0)));
    if (wait <= 0)
        RegisterValueBatch::atEnd(this, [this] {
            // The timer may have fired first; then the round is already done and the flag is
            // clear.
            if (pushQueued)
                pushStale();
        });
}

void ModelBinder::pushStale()
{
    pushQueued = false;
    pushTimer.stop();
    sincePush.start();
    // While held, the stale marks stay set, and setHeld(false) calls this again to deliver them.
    if (held)
        return;
    for (Binding &binding : bindings) {
        if (!binding.stale)
            continue;
        // Cleared before the push, so that a change caused by the sink itself can mark the binding
        // again.
        binding.stale = false;
        push(binding);
    }
}

// Handles a changed block of cells under one parent. A change from row 3 to row 5 in column 1
// touches a binding whose value is at row 4, column 1. Only the value cell counts: a change of the
// unit alone pushes nothing.
void ModelBinder::onDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight)
{
    const QModelIndex parent = topLeft.parent();
    for (Binding &binding : bindings) {
        const QModelIndex &index = binding.valueIndex;
        if (!index.isValid())
            continue;
        const bool affected = index == topLeft ||
                              (index.parent() == parent && index.row() >= topLeft.row() &&
                               index.row() <= bottomRight.row() &&
                               index.column() >= topLeft.column() &&
                               index.column() <= bottomRight.column());
        if (!affected)
            continue;
        // A changed value also answers a pending one-shot read, so it is not requested again.
        pendingKeys.remove(binding.key);
        if (binding.address != 0 && pendingAddresses.contains(binding.address))
            clearPendingAddress(binding.address);
        if (binding.spec.everyValue) {
            push(binding);
        } else if (held) {
            binding.stale = true;
        } else if (RegisterValueBatch::isOpen()) {
            // While a batch is open, several changes of one register collapse into a single push
            // of the latest value.
            binding.stale = true;
            queuePush();
        } else {
            push(binding);
        }
    }
}

// Several bindings can share one register, for instance with different masks, so a single answer
// settles all their keys.
void ModelBinder::clearPendingAddress(quint16 address)
{
    pendingAddresses.remove(address);
    for (const Binding &other : std::as_const(bindings)) {
        if (other.address == address)
            pendingKeys.remove(other.key);
    }
}

// Ends a pending read by the address alone, so an answer counts even if no bound cell reports a
// change.
void ModelBinder::onRegisterUpdated(quint16 address, uint)
{
    if (pendingAddresses.contains(address))
        clearPendingAddress(address);
}

void ModelBinder::onPeriodicRegistersUpdated()
{
    if (!model)
        return;
    for (Binding &binding : bindings) {
        if (binding.address == 0)
            continue;
        const bool streaming = streams(model, binding.address);
        if (streaming == binding.periodic)
            continue;
        binding.periodic = streaming;
        // A register that has stopped streaming would no longer update by itself, so it goes onto
        // the poll list.
        if (!streaming && binding.spec.poll)
            pin(binding.address);
    }
}

void ModelBinder::requestOnce(const Binding &binding)
{
    if (!db || binding.address == 0)
        return;
    // Register numbers are 8 bits on the wire: a larger address would read another register.
    if (binding.address > 0xFF) {
        // Returning before the key becomes pending keeps the retry timer from running for a read
        // that is never sent. Cut to 8 bits, 0x120 would read register 0x20.
        if (!warnedAddresses.contains(binding.address)) {
            warnedAddresses.insert(binding.address);
            qCWarning(lcViews).noquote()
                << QStringLiteral("[ModelBinder] register 0x%1 (%2) is beyond the 8-bit register "
                                  "numbers of the node protocol; not read")
                       .arg(QString::number(binding.address, 16).toUpper(), binding.key);
        }
        return;
    }
    // Marked as pending before the request goes out, so that an answer delivered during the emit
    // already finds it.
    if (!pendingKeys.contains(binding.key)) {
        pendingKeys.insert(binding.key);
        pendingAddresses.insert(binding.address);
    }
    emit db->readRegisterRequest(quint8(binding.address));
}

// Starts a new round, forgetting reads still open from the last one. The result counts distinct
// keys, not requests: two bindings with the same path text both send a read but count once.
int ModelBinder::queueOneShots()
{
    retryTimer.stop();
    pendingKeys.clear();
    pendingAddresses.clear();
    for (const Binding &binding : std::as_const(bindings)) {
        if (!binding.periodic && binding.address != 0)
            requestOnce(binding);
    }
    const int pending = int(pendingKeys.size());
    qCDebug(lcViews) << "[ModelBinder] queued:" << pending;
    if (pending > 0)
        retryTimer.start();
    return pending;
}

// Runs on each timer tick and asks again only for what is still open. There is no limit on tries;
// cancelOneShots() ends them early. The timer stops on the first tick that finds nothing pending,
// so isRetrying() can stay true for up to an interval after the last answer.
void ModelBinder::retryPending()
{
    if (pendingKeys.isEmpty()) {
        retryTimer.stop();
        qCDebug(lcViews) << "[ModelBinder] all one-shots received, retry timer stopped";
        return;
    }
    qCDebug(lcViews) << "[ModelBinder] retrying" << pendingKeys.size()
                     << "still pending:" << QList<QString>(pendingKeys.cbegin(), pendingKeys.cend());
    for (const Binding &binding : std::as_const(bindings)) {
        if (!binding.periodic && binding.address != 0 && pendingKeys.contains(binding.key))
            requestOnce(binding);
    }
}

void ModelBinder::cancelOneShots()
{
    retryTimer.stop();
    pendingKeys.clear();
    pendingAddresses.clear();
}

ModelBinder::Spec ModelBinder::leafSpec(const QString &name, double scale, int decimals)
{
    Spec spec;
    spec.name = name;
    spec.kind = Leaf;
    spec.appendUnit = false;
    spec.scale = scale;
    spec.decimals = decimals;
    return spec;
}
