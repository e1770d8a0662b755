#include "MaskOption.h"

#include "RegisterRules.h"

#include <bit>

bool MaskOption::resolve() const
{
    if (parsed)
        return mask != 0;
    bool ok = false;
    const quint32 value = parseIntegerText(BITMASK, &ok);
    mask = ok ? value : 0;
    if (mask != 0) {
        shift = quint32(std::countr_zero(mask));
        width = quint32(std::popcount(mask));
    } else {
        shift = 0;
        width = 0;
    }
    parsed = true;
    return mask != 0;
}
