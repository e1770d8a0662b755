#pragma once

#include <QString>

// A node's hardware and firmware texts, as its page shows them.
struct HwFwTexts
{
    QString hardware;
    QString firmware;
};
