#pragma once

#include <QSet>
#include <QSortFilterProxyModel>

// Lets through the monitor rows whose direction, addresses, command, register and frame format
// are each in the allowed set of that column; an empty set allows every value.
class MessageMonitorFilterProxy : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    explicit MessageMonitorFilterProxy(QObject *parent = nullptr);
    ~MessageMonitorFilterProxy() override;

    void setDirFilter(const QSet<int> &values);
    void setSrcFilter(const QSet<quint8> &values);
    void setDestFilter(const QSet<quint8> &values);
    void setCmdFilter(const QSet<quint8> &values);
    void setRegFilter(const QSet<quint8> &values);
    void setExtFilter(const QSet<bool> &values);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    template<typename T> void replaceFilter(QSet<T> &stored, const QSet<T> &values);

    QSet<int> dirFilter;
    QSet<quint8> srcFilter;
    QSet<quint8> destFilter;
    QSet<quint8> cmdFilter;
    QSet<quint8> regFilter;
    QSet<bool> extFilter;
};
