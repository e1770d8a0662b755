/*
 * Presents the kept messages to a view as a placeholder row followed by their names, fetched from
 * the list on request. Message n is thus row n + 1: three messages make four rows, and row 3 shows
 * message 2.
 */
#include "CustomMessageListModel.h"

#include "CustomMessageList.h"

#include <algorithm>
#include <climits>

CustomMessageListModel::CustomMessageListModel(const CustomMessageList *messages,
                                               const QString &placeholder, QObject *parent)
    : QAbstractListModel(parent)
    , messages(messages)
    , placeholder(placeholder)
{}

int CustomMessageListModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    // A view counts rows in int; any beyond could not be chosen anyway.
    return int(std::min<qsizetype>(messages->size(), INT_MAX - 1)) + 1;
}

QVariant CustomMessageListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() ||
        (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    return index.row() == 0 ? placeholder : messages->nameAt(index.row() - 1);
}
