/*
 * Stores register records by address in a two-level table: pages, created on first use, hold
 * pointers into records, which owns the data. Those pointers require that adding a record never
 * moves the earlier ones.
 */
#include "RegisterRecordTable.h"

RegisterRecordTable::RegisterRecordTable() = default;

RegisterRecordTable::~RegisterRecordTable() = default;

RegisterRecord &RegisterRecordTable::insert(quint16 address, RegisterRecord &&record)
{
    std::unique_ptr<Page> &page = pages[address / PageSize];
    if (!page) {
        page = std::make_unique<Page>();
        page->fill(nullptr);
    }
    RegisterRecord *&held = (*page)[address % PageSize];
    // The first record of an address wins; a duplicate is left unmoved and the existing one is
    // returned.
    if (!held)
        held = &records.emplace_back(std::move(record));
    return *held;
}

void RegisterRecordTable::swap(RegisterRecordTable &other) noexcept
{
    // Both must change hands together, as the pages point into their own records.
    records.swap(other.records);
    pages.swap(other.pages);
}

int RegisterRecordTable::nextFrom(int address) const
{
    while (address < AddressCount) {
        const Page *page = pages[size_t(address) / PageSize].get();
        if (!page) {
            // Jumps to the first address of the next page; with pages of 256, 300 would lead to
            // 512.
            address = (address / PageSize + 1) * PageSize;
            continue;
        }
        for (int i = address % PageSize; i < PageSize; ++i, ++address) {
            if ((*page)[size_t(i)])
                return address;
        }
    }
    return AddressCount;
}
