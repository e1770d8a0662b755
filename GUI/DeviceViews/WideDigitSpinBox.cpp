#include "WideDigitSpinBox.h"

#include "DigitStep.h"

#include <QKeyEvent>
#include <QLineEdit>

#include <cmath>

void WideDigitSpinBox::keyPressEvent(QKeyEvent *event)
{
    if (event->key() != Qt::Key_Up && event->key() != Qt::Key_Down) {
        WideSpinBox::keyPressEvent(event);
        return;
    }
    interpretText();
    QLineEdit *edit = lineEdit();
    const int cursor = edit->cursorPosition();
    const qsizetype fromEnd = edit->text().size() - cursor;
    const double step = digitStepSize(edit->text(), cursor, prefix(), QString(),
                                      displayIntegerBase(), locale().decimalPoint());
    const double signedStep = event->key() == Qt::Key_Up ? step : -step;
    // Doubles hold every 32-bit value exactly, so the sum is exact up to the range's end.
    setValue(std::llround(clampDigitStep(double(value()), signedStep, double(minimum()),
                                         double(maximum()))));
    edit->deselect();
    edit->setCursorPosition(int(std::max<qsizetype>(0, edit->text().size() - fromEnd)));
    event->accept();
}
