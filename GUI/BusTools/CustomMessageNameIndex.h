#pragma once

#include "RowsByHash.h"

#include <QStringView>

class CustomMessageList;

// The names of a list of kept messages, found by hash: a scan of the list for each line of a
// file would make a long file take quadratic time, and a set of strings would hold every name a
// second time. Row numbers alone, hashed with the process's seed so that a crafted file cannot
// make its names collide; made at the size a file needs. The list must outlive the index, and a
// row is inserted once the list holds it.
class CustomMessageNameIndex
{
public:
    // Room for expected names in all, those of the list among them, which it indexes at once.
    CustomMessageNameIndex(const CustomMessageList &list, qsizetype expected);

    quint32 hash(QStringView name) const;
    bool contains(QStringView name, quint32 nameHash) const;
    void insert(qsizetype row, quint32 nameHash) { rows.insert(nameHash, row); }

private:
    const CustomMessageList &list;
    size_t seed = 0;
    RowsByHash rows;
};
