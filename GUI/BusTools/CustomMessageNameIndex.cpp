/*
 * Finds names by hash: the constructor indexes the rows the list already holds, and contains()
 * accepts a matching hash only if the stored name is equal too.
 */
#include "CustomMessageNameIndex.h"

#include "CustomMessageList.h"

#include <QHashFunctions>

#include <algorithm>

CustomMessageNameIndex::CustomMessageNameIndex(const CustomMessageList &list, qsizetype expected)
    : list(list)
    , seed(QHashSeed::globalSeed())
{
    rows.reserve(std::max(expected, list.size()));
    for (qsizetype i = 0; i < list.size(); ++i)
        insert(i, hash(list.nameAt(i)));
}

quint32 CustomMessageNameIndex::hash(QStringView name) const
{
    const size_t full = qHash(name, seed);
    // Folds the upper half into the lower, so that both count.
    return quint32(full ^ (quint64(full) >> 32));
}

bool CustomMessageNameIndex::contains(QStringView name, quint32 nameHash) const
{
    return rows.find(nameHash, [&](qsizetype row) { return list.nameEquals(row, name); }) >= 0;
}
