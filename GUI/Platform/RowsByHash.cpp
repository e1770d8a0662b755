/*
 * Fills and grows the slot table that find walks: insert makes room first, then place starts at
 * the hash's low bits and steps on, wrapping round, to a free slot.
 */
#include "RowsByHash.h"

#include <algorithm>

namespace {

// A power of two with count slots at most seven eighths full.
size_t slotsFor(qsizetype count)
{
    size_t size = 64;
    // 56 rows still fit 64 slots (448 > 448 is false); 57 give 456 and double the table to 128.
    while (size_t(count) * 8 > size * 7)
        size *= 2;
    return size;
}

} // namespace

void RowsByHash::reserve(qsizetype count)
{
    const size_t size = slotsFor(count);
    if (size > cells.size())
        rehash(size);
}

void RowsByHash::insert(quint32 hash, qsizetype row)
{
    if (size_t(filled + 1) * 8 > cells.size() * 7)
        rehash(std::max<size_t>(64, cells.size() * 2));
    place(cells, (quint64(hash) << 32) | quint64(row + 1));
    ++filled;
}

void RowsByHash::rehash(size_t size)
{
    std::vector<quint64> larger(size);
    for (const quint64 slot : cells) {
        if (slot != 0)
            place(larger, slot);
    }
    cells.swap(larger);
}

void RowsByHash::place(std::vector<quint64> &table, quint64 slot)
{
    const size_t mask = table.size() - 1;
    size_t pos = size_t(slot >> 32) & mask;
    // Ends because the table is never full.
    while (table[pos] != 0)
        pos = (pos + 1) & mask;
    table[pos] = slot;
}
