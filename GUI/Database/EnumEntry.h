#pragma once

#include <QString>

// One enumeration value of a bit field: the text shown and its description.
struct EnumEntry
{
    QString TXT;
    QString DOC;
};
