#pragma once

#include <QString>

// Arrow stepping of the digit under a spin box's text cursor.

// The place value of the digit at (or else nearest left of, else right of) the cursor, in the
// given base; the prefix and suffix are not part of the number. 1 when the text has no digit.
double digitStepSize(const QString &text, int cursorPosition, const QString &prefix,
                     const QString &suffix, int base, const QString &decimalPoint);

// value + step, but 0 when that would cross zero, then held within minimum and maximum.
double clampDigitStep(double value, double step, double minimum, double maximum);
