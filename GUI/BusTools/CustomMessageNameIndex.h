#pragma once

#include <QStringView>

#include <vector>

class CustomMessageList;

// The names of a list of kept messages, found by hash: a scan of the list for each line of a
// file would make a long file take quadratic time, and a set of strings would hold every name a
// second time. Open addressing over the list's row numbers alone, hashed with the process's seed
// so that a crafted file cannot make its names collide; made at the size a file needs, it rarely
// has to hash the list's names again to grow. The list must outlive the index, and a row is
// inserted once the list holds it.
class CustomMessageNameIndex
{
public:
    // Room for expected names in all, those of the list among them, which it indexes at once.
    CustomMessageNameIndex(const CustomMessageList &list, qsizetype expected);

    size_t hash(QStringView name) const;
    bool contains(QStringView name, size_t nameHash) const;
    void insert(qsizetype row, size_t nameHash);

private:
    void place(quint32 row, size_t nameHash);
    void grow(qsizetype count);

    const CustomMessageList &list;
    size_t seed = 0;
    // One past the list's row; 0 marks an empty slot.
    std::vector<quint32> table;
    size_t mask = 0;
    qsizetype used = 0;
};
