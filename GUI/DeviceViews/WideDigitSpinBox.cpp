/*
 * Offers each key press to stepDigitOnKey with the box's 64-bit value and range, leaving declined
 * keys to WideSpinBox.
 */
#include "WideDigitSpinBox.h"

#include "DigitSpinBox.h"

#include <QKeyEvent>
#include <QLineEdit>

void WideDigitSpinBox::keyPressEvent(QKeyEvent *event)
{
    if (!stepDigitOnKey(event, lineEdit(), prefix(), QString(), displayIntegerBase(), value(),
                        minimum(), maximum(), [this](qint64 v) { setValue(v); }))
        WideSpinBox::keyPressEvent(event);
}
