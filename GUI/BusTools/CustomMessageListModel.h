#pragma once

#include <QAbstractListModel>
#include <QString>

class CustomMessageList;

// The "Message list" box's rows: a first row that asks for a choice, then the names of the kept
// messages, read from the list itself so that a long list is not held a second time as texts.
class CustomMessageListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    CustomMessageListModel(const CustomMessageList *messages, const QString &placeholder,
                           QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // Bracket every change of the list: the views forget what they knew of its rows.
    void beginChange() { beginResetModel(); }
    void endChange() { endResetModel(); }

private:
    const CustomMessageList *messages;
    QString placeholder;
};
