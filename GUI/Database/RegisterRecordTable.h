#pragma once

#include "RegisterRecord.h"

#include <array>
#include <cstddef>
#include <deque>
#include <iterator>
#include <memory>
#include <utility>

// The records of a loaded Reglist by address, walked in address order. A record stays where it
// was made for as long as the table holds it, so that the tree's nodes can point to theirs; a
// list of 65,536 records costs their own room and a pointer a possible address.
class RegisterRecordTable
{
public:
    // Walks the records in address order as (address, record) pairs.
    template<typename Record> class Iterator
    {
    public:
        using value_type = std::pair<quint16, Record &>;
        using reference = value_type;
        using difference_type = std::ptrdiff_t;
        using iterator_category = std::forward_iterator_tag;

        Iterator() = default;
        Iterator(const RegisterRecordTable *table, int address)
            : table(table)
            , address(table->nextFrom(address))
        {}
        value_type operator*() const { return {quint16(address), *table->slot(address)}; }
        Iterator &operator++()
        {
            address = table->nextFrom(address + 1);
            return *this;
        }
        Iterator operator++(int)
        {
            Iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const Iterator &other) const { return address == other.address; }
        bool operator!=(const Iterator &other) const { return address != other.address; }

    private:
        const RegisterRecordTable *table = nullptr;
        int address = AddressCount;
    };
    using iterator = Iterator<RegisterRecord>;
    using const_iterator = Iterator<const RegisterRecord>;

    RegisterRecordTable();
    ~RegisterRecordTable();
    RegisterRecordTable(const RegisterRecordTable &) = delete;
    RegisterRecordTable &operator=(const RegisterRecordTable &) = delete;

    RegisterRecord *find(quint16 address) { return slot(address); }
    const RegisterRecord *find(quint16 address) const { return slot(address); }
    // The record of the address, made from record when there is none yet.
    RegisterRecord &insert(quint16 address, RegisterRecord &&record);
    void swap(RegisterRecordTable &other) noexcept;

    size_t size() const { return records.size(); }
    bool empty() const { return records.empty(); }
    iterator begin() { return iterator(this, 0); }
    iterator end() { return iterator(this, AddressCount); }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, AddressCount); }

private:
    static constexpr int AddressCount = 0x10000;
    static constexpr int PageSize = 0x100;
    using Page = std::array<RegisterRecord *, PageSize>;

    RegisterRecord *slot(int address) const
    {
        const Page *page = pages[size_t(address) / PageSize].get();
        return page ? (*page)[size_t(address) % PageSize] : nullptr;
    }
    // The first address from address on that holds a record; AddressCount when none does.
    int nextFrom(int address) const;

    // Made in the order the list gives them; a deque never moves what it holds when it grows.
    std::deque<RegisterRecord> records;
    // Pages of the addresses, made when one of their addresses is first given.
    std::array<std::unique_ptr<Page>, AddressCount / PageSize> pages;
};
