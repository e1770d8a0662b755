/*
 * Turns the text cursor's place in a number into the size of one arrow step, and applies such a
 * step to a value. digitStepSize trims prefix and suffix, picks a digit and raises the base to
 * that digit's position; clampDigitStep then adds the caller's step without jumping over zero.
 * Neither keeps any state.
 */
#include "DigitStep.h"

#include <cmath>

namespace {

bool isBaseDigit(QChar c, int base)
{
    if (c >= u'0' && c <= u'9')
        return true;
    return base == 16 && ((c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'));
}

} // namespace

double digitStepSize(const QString &text, int cursorPosition, const QString &prefix,
                     const QString &suffix, int base, const QString &decimalPoint)
{
    qsizetype start = text.startsWith(prefix) ? prefix.size() : 0;
    const qsizetype end =
        !suffix.isEmpty() && text.endsWith(suffix) ? text.size() - suffix.size() : text.size();
    auto startsDecimalPoint = [&](qsizetype i) {
        return !decimalPoint.isEmpty() && QStringView(text).mid(i).startsWith(decimalPoint);
    };

    // Stopping at a decimal point as well as a digit skips a sign but keeps the point of ".5" in
    // the number.
    while (start < end && !isBaseDigit(text.at(start), base) && !startsDecimalPoint(start))
        ++start;
    if (start >= end)
        return 1;

    const qsizetype p = cursorPosition > end ? end : std::max<qsizetype>(cursorPosition, start);
    qsizetype j = -1;
    for (qsizetype k = p - 1; k >= start; --k) {
        if (isBaseDigit(text.at(k), base)) {
            j = k;
            break;
        }
    }
    if (j < 0) {
        for (qsizetype k = p; k < end; ++k) {
            if (isBaseDigit(text.at(k), base)) {
                j = k;
                break;
            }
        }
    }
    if (j < 0)
        return 1;

    qsizetype q = decimalPoint.isEmpty() ? -1 : text.indexOf(decimalPoint, start);
    if (q < 0 || q >= end)
        q = end;

    // In "123.45", cursor 2 picks the 2, with one digit before the point, giving 10; cursor 5
    // picks the 4, giving 0.1. Counting digits alone ignores group separators.
    int exponent = 0;
    if (j < q) {
        for (qsizetype k = j + 1; k < q; ++k)
            exponent += isBaseDigit(text.at(k), base) ? 1 : 0;
    } else {
        for (qsizetype k = q; k <= j; ++k)
            exponent -= isBaseDigit(text.at(k), base) ? 1 : 0;
    }
    return std::pow(double(base), exponent);
}

double clampDigitStep(double value, double step, double minimum, double maximum)
{
    // 5 with a step of -10 lands on 0, and the next such step reaches -10, since a start at 0
    // crosses nothing.
    double r = value + step;
    if ((value > 0 && r < 0) || (value < 0 && r > 0))
        r = 0;
    if (r > maximum)
        r = maximum;
    else if (r < minimum)
        r = minimum;
    return r;
}
