#pragma once

#include <QString>
#include <QVariant>

// One value a filtered column offers: the value reported when chosen and the text shown for it.
struct FilterOption
{
    QVariant value;
    QString label;
};
