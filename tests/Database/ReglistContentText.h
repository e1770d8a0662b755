/*
 * Flattens parsed content into a list of strings, so that two readings compare with one list
 * comparison and a difference shows up as a differing line. Hierarchy lines come first, then the
 * variables with their fields and mask options. Order is kept, so the same entries in another
 * order count as different.
 */
#pragma once

#include "ReglistJsonScan.h"

#include <QStringList>

// What a JSON Reglist's content holds, as lines: every text with whether it is null, every
// option and enumeration value. Two readings agree when their lines are equal.
namespace DatabaseTest {

// QString treats null and empty as equal, so null gets its own mark: null gives <null>, empty
// gives two quotes.
inline QString shownText(const QString &text)
{
    return text.isNull() ? QStringLiteral("<null>") : u'"' + text + u'"';
}

inline QStringList reglistContentText(const ReglistJsonContent &content)
{
    QStringList out;
    for (const QString &line : content.hierarchy)
        out << QStringLiteral("hierarchy ") + shownText(line);
    for (const VarEntry &e : content.variables) {
        out << QStringLiteral("entry");
        for (const QString &field : {e.NAME(), e.ADDRESS(), e.MASK(), e.MASK_OPT(), e.PROPERTY(),
                                     e.GROUP(), e.FORMAT(), e.PLOT(), e.UNIT(), e.DEBUG(), e.DOC()})
            out << QStringLiteral("  ") + shownText(field);
        // The type name stands beside the text because the number 5 and the string "5" would
        // otherwise print alike.
        out << QStringLiteral("  default %1 %2")
                   .arg(QString::fromLatin1(e.defaultValue.typeName()),
                        shownText(e.defaultValue.toString()));
        out << QStringLiteral("  value %1 order %2 hasEnum %3 enumTexts %4")
                   .arg(e.value.isValid())
                   .arg(e.order)
                   .arg(e.hasEnum)
                   .arg(e.enumTexts.size());
        for (const MaskOption &option : e.maskOptions()) {
            out << QStringLiteral("  option ") + shownText(option.NAME) + u' ' +
                       shownText(option.BITMASK) + u' ' + shownText(option.DOC);
            for (auto it = option.ENUM.cbegin(); it != option.ENUM.cend(); ++it)
                out << QStringLiteral("    %1 ").arg(it.key()) + shownText(it->TXT) + u' ' +
                           shownText(it->DOC);
        }
    }
    return out;
}

} // namespace DatabaseTest
