/*
 * Turns the BITMASK text of a bit field into numbers, writes a register's fields out as one line
 * of text, compares fields, and keeps repeated field lists in shared storage. The first resolve()
 * parses and later calls answer from the cached members. SharedMaskOptions relies on the
 * comparison below, which looks at the texts and enum entries and leaves the cached numbers out.
 */
#include "MaskOption.h"

#include "RegisterRules.h"

#include <bit>
#include <charconv>

bool MaskOption::resolve() const
{
    // Text that does not parse is cached as mask 0 too, so a bad BITMASK is parsed once.
    if (parsed)
        return mask != 0;
    bool ok = false;
    const quint32 value = parseIntegerText(BITMASK, &ok);
    mask = ok ? value : 0;
    if (mask != 0) {
        // For mask 0xF0 this gives shift 4 and width 4. The width counts set bits, so 0x90 has
        // width 2.
        shift = quint32(std::countr_zero(mask));
        width = quint32(std::popcount(mask));
    } else {
        shift = 0;
        width = 0;
    }
    parsed = true;
    return mask != 0;
}

QString joinMaskOptions(const QList<MaskOption> &options, QStringView separator)
{
    // Sized up front and the numbers written in place: every register of a Reglist passes here.
    constexpr qsizetype longestNumber = 11; // "-2147483648"
    // The 3 covers '-', '[' and ']'; the 2 covers ',' and ':'.
    qsizetype size = 0;
    for (const MaskOption &option : options) {
        size += option.NAME.size() + option.BITMASK.size() + 3 + separator.size();
        for (auto it = option.ENUM.cbegin(); it != option.ENUM.cend(); ++it)
            size += longestNumber + 2 + it->TXT.size();
    }
    QString text;
    text.reserve(size);
    bool firstOption = true;
    for (const MaskOption &option : options) {
        if (!firstOption)
            text += separator;
        firstOption = false;
        text += option.NAME;
        text += u'-';
        text += option.BITMASK;
        text += u'[';
        bool first = true;
        for (auto it = option.ENUM.cbegin(); it != option.ENUM.cend(); ++it) {
            if (!first)
                text += u',';
            first = false;
            char digits[longestNumber + 1];
            const auto written = std::to_chars(digits, digits + sizeof digits, it.key());
            text += QLatin1StringView(digits, written.ptr - digits);
            text += u':';
            text += it->TXT;
        }
        text += u']';
    }
    return text;
}

bool operator==(const MaskOption &a, const MaskOption &b)
{
    if (a.NAME != b.NAME || a.BITMASK != b.BITMASK || a.DOC != b.DOC ||
        a.ENUM.size() != b.ENUM.size())
        return false;
    // The sizes are equal here, so j cannot run past its end.
    for (auto i = a.ENUM.cbegin(), j = b.ENUM.cbegin(); i != a.ENUM.cend(); ++i, ++j) {
        if (i.key() != j.key() || i->TXT != j->TXT || i->DOC != j->DOC)
            return false;
    }
    return true;
}

QList<MaskOption> SharedMaskOptions::shared(const QList<MaskOption> &options)
{
    if (options.isEmpty())
        return options;
    size_t hash = qHash(options.size());
    for (const MaskOption &option : options)
        hash = qHashMulti(hash, option.NAME, option.BITMASK);
    QList<MaskOption> &slot = recent[hash % slotCount];
    // The hash leaves out DOC and ENUM and may collide, so only the full comparison decides. A
    // differing list takes over the slot.
    if (slot != options)
        slot = options;
    return slot;
}
