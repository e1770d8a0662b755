/*
 * Steps an integer by the digit at the text cursor. Up and Down go through stepDigitOnKey(), which
 * hands the clamped result to a callback; other keys go to the base class. stepBy() covers moves
 * by a step count.
 */
#include "DigitSpinBox.h"

#include "DigitStep.h"
#include "WideSpinBox.h"

#include <QKeyEvent>
#include <QLineEdit>

#include <cmath>

bool stepDigitOnKey(QKeyEvent *event, QLineEdit *edit, const QString &prefix,
                    const QString &suffix, int base, qint64 value, qint64 minimum, qint64 maximum,
                    const std::function<void(qint64)> &apply)
{
    if (event->key() != Qt::Key_Up && event->key() != Qt::Key_Down)
        return false;
    const int cursor = edit->cursorPosition();
    // Counted from the end because a carry grows the text on the left: 95 stepped by 10 becomes
    // 105, and a cursor one place from the end stays at the tens.
    const qsizetype fromEnd = edit->text().size() - cursor;
    const double step =
        digitStepSize(edit->text(), cursor, prefix, suffix, base, edit->locale().decimalPoint());
    const double signedStep = event->key() == Qt::Key_Up ? step : -step;
    // Doubles hold every 32-bit value exactly, so the sum is exact up to the range's ends.
    apply(std::llround(
        clampDigitStep(double(value), signedStep, double(minimum), double(maximum))));
    edit->deselect();
    edit->setCursorPosition(int(std::max<qsizetype>(0, edit->text().size() - fromEnd)));
    event->accept();
    return true;
}

void DigitSpinBox::keyPressEvent(QKeyEvent *event)
{
    // Commits half-typed text first, or the step would start from the old value.
    if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down)
        interpretText();
    if (!stepDigitOnKey(event, lineEdit(), prefix(), suffix(), displayIntegerBase(), value(),
                        minimum(), maximum(), [this](qint64 v) { setValue(int(v)); }))
        QAbstractSpinBox::keyPressEvent(event);
}

QString DigitSpinBox::textFromValue(int value) const
{
    if (displayIntegerBase() == 16 && value >= 0)
        return WideSpinBox::hexDigits(value, maximum());
    return QSpinBox::textFromValue(value);
}

void DigitSpinBox::stepBy(int steps)
{
    // The 64-bit distance to the limit prevents overflow: at 98 with maximum 100, five steps add
    // only 2.
    const qint64 v = value();
    if (steps > 0)
        setValue(int(v + std::min<qint64>(steps, qint64(maximum()) - v)));
    else
        setValue(int(v - std::min<qint64>(-qint64(steps), v - qint64(minimum()))));
}
