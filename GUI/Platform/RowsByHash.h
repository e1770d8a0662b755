#pragma once

#include <QtGlobal>

#include <vector>

// The rows of a list found by a hash of their keys, in eight-byte slots that hold the hash and
// the row but not the key: the list holds the keys, and a look-up compares one only where the
// hash matches. Open addressing, at most seven eighths full. Each key is inserted once; keys
// that any file may hold should be hashed with the process's seed, so that a crafted file cannot
// make them all collide.
class RowsByHash
{
public:
    // Room for count rows without growing.
    void reserve(qsizetype count);
    void insert(quint32 hash, qsizetype row);

    // The row under hash for which isKey(row) holds, or -1.
    template<typename IsKey>
    qsizetype find(quint32 hash, IsKey &&isKey) const
    {
        if (cells.empty())
            return -1;
        const size_t mask = cells.size() - 1;
        for (size_t pos = hash & mask;; pos = (pos + 1) & mask) {
            const quint64 slot = cells[pos];
            if (slot == 0)
                return -1;
            if (quint32(slot >> 32) == hash) {
                const qsizetype row = qsizetype(quint32(slot)) - 1;
                if (isKey(row))
                    return row;
            }
        }
    }

private:
    void rehash(size_t size);
    static void place(std::vector<quint64> &table, quint64 slot);

    // The hash in the high half and the row + 1 in the low half; 0 when free.
    std::vector<quint64> cells;
    qsizetype filled = 0;
};
