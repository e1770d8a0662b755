/*
 * Brings register values into a bar plot along two paths: changes reported by the tree model, and
 * raw values the session passes on as they are read. Both paths end in barValue, which turns the
 * raw bits into a plotted number by the register's format and width. setBars also puts the
 * registers on the session's poll list, and unpinBars takes them off again. Session, model and
 * widget are guarded pointers that can turn null at different times, so methods check those they
 * use first.
 */
#include "BarBridge.h"

#include "BarWidget.h"
#include "OnlineDatabase.h"
#include "RegisterPollList.h"
#include "RegisterRules.h"
#include "VarTreeModel.h"
#include "VarTreeNode.h"

#include <QRegularExpression>

#include <cmath>

BarBridge::BarBridge(OnlineDatabase *db, BarWidget *target, const QList<BarSpec> &initialBars,
                     QObject *parent)
    : QObject(parent)
    , session(db)
    , widget(target)
{
    if (session) {
        // The model must be in place before setBars runs below, which fills the poll list and
        // shows current values only when there is one.
        attachModel(session->model);
        // A reloaded Reglist replaces the session's model: the plot follows the new one.
        connect(session, &OnlineDatabase::dbLoaded, this, &BarBridge::followSessionModel);
        connect(session, &OnlineDatabase::onUpdateNode, this, &BarBridge::onRegisterRead);
    }
    if (widget)
        connect(widget, &QObject::destroyed, this, &BarBridge::onWidgetDestroyed);
    setBars(initialBars);
}

BarBridge::~BarBridge()
{
    // The poll list belongs to the session, so entries left on it would outlast this bridge.
    unpinBars();
}

void BarBridge::attachModel(VarTreeModel *newModel)
{
    // A replaced model can still be alive, and its changes must no longer reach the plot.
    if (model)
        disconnect(model, nullptr, this, nullptr);
    model = newModel;
    if (!model)
        return;
    connect(model, &QAbstractItemModel::dataChanged, this, &BarBridge::onDataChanged);
    connect(model, &QObject::destroyed, this, &BarBridge::onModelDestroyed);
}

void BarBridge::showCurrentValues()
{
    if (!model || !widget)
        return;
    for (const BarSpec &bar : std::as_const(bars)) {
        const VarTreeNode *item = model->findNode(bar.registerName);
        // A register without a value keeps the 0 that BarPlot::setBars gave its position.
        if (item && item->entry.value.isValid())
            widget->updateValue(bar.registerName, toBarValue(item));
    }
}

void BarBridge::onRegisterRead(quint16 address, uint raw)
{
    // Test results often repeat: the model reports no change then, but the plot must still show
    // what the node said. The value comes from the frame, so the order in which the session's
    // listeners run does not matter.
    if (!model || !widget)
        return;
    for (const BarSpec &bar : std::as_const(bars)) {
        const VarTreeNode *item = model->findNode(bar.registerName);
        // The loop goes on after a match, because several bit fields can share one address and
        // each has its own bar.
        if (!item || item->registerAddress() != address)
            continue;
        const quint32 value = item->isBitField ? bitFieldValue(raw, item->bitFieldMask()) : raw;
        widget->updateValue(bar.registerName, barValue(item, value));
    }
}

void BarBridge::followSessionModel()
{
    if (!session || !session->model || session->model == model)
        return;
    attachModel(session->model);
    // The argument is the member itself, so the assignment inside setBars changes nothing; the
    // call serves to poll and show the same names through the new model.
    setBars(bars);
}

void BarBridge::unpinBars()
{
    if (!session || !model || !session->pollList)
        return;
    // Nodes are looked up by name each time, since the bridge keeps no node pointers that could
    // dangle after a model change.
    QList<const VarTreeNode *> nodes;
    for (const BarSpec &bar : std::as_const(bars)) {
        if (const VarTreeNode *node = model->findNode(bar.registerName))
            nodes << node;
    }
    session->pollList->removeNodes(nodes);
}

void BarBridge::setBars(const QList<BarSpec> &newBars)
{
    // Must come before the assignment, because it walks the old list to find what to remove.
    unpinBars();
    bars = newBars;
    if (widget)
        widget->setBars(bars);
    if (session && model && session->pollList) {
        QStringList names;
        for (const BarSpec &bar : std::as_const(bars))
            names << bar.registerName;
        session->pollList->addNames(names);
    }
    // Comes last, since the widget has just reset its values to 0.
    showCurrentValues();
}

void BarBridge::onDataChanged(const QModelIndex &topLeft, const QModelIndex &,
                              const QList<int> &roles)
{
    if (!model || !widget)
        return;
    // An empty role list means, by Qt's convention, that any role may have changed.
    if (!roles.isEmpty() && !roles.contains(Qt::DisplayRole) && !roles.contains(Qt::EditRole))
        return;
    // The internal pointer can be read as a VarTreeNode only for an index of this model.
    if (!topLeft.isValid() || topLeft.model() != model)
        return;
    const auto *item = static_cast<const VarTreeNode *>(topLeft.internalPointer());
    if (!item)
        return;
    for (const BarSpec &bar : std::as_const(bars)) {
        if (bar.registerName == item->name()) {
            widget->updateValue(bar.registerName, toBarValue(item));
            return;
        }
    }
}

void BarBridge::onModelDestroyed(QObject *gone)
{
    // Only the current model: a replaced one goes later, after the new one is in place.
    if (gone != model.data() && model)
        return;
    model = nullptr;
}

void BarBridge::onWidgetDestroyed()
{
    widget = nullptr;
}

int BarBridge::formatKind(const QString &format)
{
    // The leading :: picks the global function; without it the member would call itself.
    return int(::formatKind(format));
}

BarBridge::QFormat BarBridge::parseQFormat(const QString &format)
{
    static const QRegularExpression twoPart(QStringLiteral("^Q([+-]?\\d+)\\.(\\d+)$"),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression onePart(QStringLiteral("^Q(\\d+)$"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QString text = format.trimmed();
    QFormat q;
    if (const QRegularExpressionMatch m = twoPart.match(text); m.hasMatch()) {
        bool okInt = false;
        bool okFraction = false;
        q.integerBits = m.captured(1).toInt(&okInt);
        q.fractionBits = m.captured(2).toInt(&okFraction);
        // A number too large for int leaves the format invalid, and barValue then returns 0.
        q.valid = okInt && okFraction;
    } else if (const QRegularExpressionMatch m1 = onePart.match(text); m1.hasMatch()) {
        q.fractionBits = m1.captured(1).toInt(&q.valid);
        // A single number gives the fraction bits. Q12 becomes 3 and 12, which fill 16 bits with
        // the sign; Q16 becomes 15 and 16, which fill 32.
        q.integerBits = q.fractionBits == 16 ? 15 : 15 - q.fractionBits;
    }
    return q;
}

double BarBridge::toBarValue(const VarTreeNode *item)
{
    if (!item)
        return 0.0;
    const QVariant &value = item->entry.value;
    const quint32 raw = value.typeId() == QMetaType::UInt ? value.toUInt()
                                                          : quint32(value.toULongLong());
    return barValue(item, raw);
}

double BarBridge::barValue(const VarTreeNode *item, quint32 raw)
{
    const int width = registerWidth(item->entry.PROPERTY());
    switch (formatKind(item->entry.FORMAT())) {
    case 0:
        return double(signExtend(raw, width));
    case 3: {
        const QFormat q = parseQFormat(item->entry.FORMAT());
        if (!q.valid)
            return 0.0;
        // Scales by a power of two: a signed value of 8192 in Q2.13 is 8192 / 2^13 = 1.0.
        return std::ldexp(double(signExtend(raw, width)), -q.fractionBits);
    }
    default:
        return double(raw);
    }
}
