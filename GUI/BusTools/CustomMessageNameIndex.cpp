#include "CustomMessageNameIndex.h"

#include "CustomMessageList.h"

#include <QHashFunctions>

#include <algorithm>

CustomMessageNameIndex::CustomMessageNameIndex(const CustomMessageList &list, qsizetype expected)
    : list(list)
    , seed(QHashSeed::globalSeed())
{
    grow(std::max(expected, list.size()));
    for (qsizetype i = 0; i < list.size(); ++i)
        insert(i, hash(list.nameAt(i)));
}

size_t CustomMessageNameIndex::hash(QStringView name) const
{
    return qHash(name, seed);
}

bool CustomMessageNameIndex::contains(QStringView name, size_t nameHash) const
{
    for (size_t s = nameHash & mask;; s = (s + 1) & mask) {
        const quint32 row = table[s];
        if (row == 0)
            return false;
        if (list.nameEquals(qsizetype(row - 1), name))
            return true;
    }
}

void CustomMessageNameIndex::insert(qsizetype row, size_t nameHash)
{
    if (2 * size_t(used + 1) > table.size())
        grow(used + 1);
    place(quint32(row + 1), nameHash);
    ++used;
}

void CustomMessageNameIndex::place(quint32 row, size_t nameHash)
{
    size_t s = nameHash & mask;
    while (table[s] != 0)
        s = (s + 1) & mask;
    table[s] = row;
}

// Room for at least twice count names, so that a search stops soon at an empty slot.
void CustomMessageNameIndex::grow(qsizetype count)
{
    size_t size = 64;
    while (size < 2 * size_t(count))
        size *= 2;
    if (size <= table.size())
        return;
    std::vector<quint32> old(size);
    old.swap(table);
    mask = size - 1;
    for (const quint32 row : old) {
        if (row != 0)
            place(row, hash(list.nameAt(qsizetype(row - 1))));
    }
}
