/*
 * Decides which source rows the monitor table shows. Each setter passes its set to replaceFilter,
 * and a changed set makes Qt run filterAcceptsRow over the rows again. That test reads the row
 * structs straight from MessageMonitorModel, so it compares raw values, not cell texts.
 */
#include "MessageMonitorFilterProxy.h"

#include "MessageMonitorModel.h"

namespace {

template<typename T> bool allows(const QSet<T> &set, const T &value)
{
    return set.isEmpty() || set.contains(value);
}

} // namespace

MessageMonitorFilterProxy::MessageMonitorFilterProxy(QObject *parent)
    : QSortFilterProxyModel(parent)
{
    setDynamicSortFilter(true);
}

MessageMonitorFilterProxy::~MessageMonitorFilterProxy() = default;

template<typename T>
void MessageMonitorFilterProxy::replaceFilter(QSet<T> &stored, const QSet<T> &values)
{
    // invalidateFilter tests the source rows anew, so setting an equal set again costs only this
    // comparison.
    if (stored == values)
        return;
    stored = values;
    invalidateFilter();
}

void MessageMonitorFilterProxy::setDirFilter(const QSet<int> &values)
{
    replaceFilter(dirFilter, values);
}

void MessageMonitorFilterProxy::setSrcFilter(const QSet<quint8> &values)
{
    replaceFilter(srcFilter, values);
}

void MessageMonitorFilterProxy::setDestFilter(const QSet<quint8> &values)
{
    replaceFilter(destFilter, values);
}

void MessageMonitorFilterProxy::setCmdFilter(const QSet<quint8> &values)
{
    replaceFilter(cmdFilter, values);
}

void MessageMonitorFilterProxy::setRegFilter(const QSet<quint8> &values)
{
    replaceFilter(regFilter, values);
}

void MessageMonitorFilterProxy::setExtFilter(const QSet<bool> &values)
{
    replaceFilter(extFilter, values);
}

bool MessageMonitorFilterProxy::filterAcceptsRow(int sourceRow, const QModelIndex &) const
{
    // With no source model, or one of another type, there are no row structs to test and the row
    // passes.
    const auto *model = qobject_cast<const MessageMonitorModel *>(sourceModel());
    if (!model)
        return true;
    if (sourceRow < 0 || sourceRow >= model->rows().size())
        return false;
    const MessageMonitorRow &row = model->rows().at(sourceRow);
    // The columns combine with AND, the values within one set with OR: with srcFilter {0x20, 0x21}
    // and cmdFilter {0x50}, a row passes if its source is either address and its command is 0x50.
    return allows(dirFilter, row.direction) && allows(srcFilter, row.src) &&
           allows(destFilter, row.dest) && allows(cmdFilter, row.cmd) &&
           allows(regFilter, row.reg) && allows(extFilter, row.ext);
}
