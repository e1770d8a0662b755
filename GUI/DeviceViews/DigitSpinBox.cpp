#include "DigitSpinBox.h"

#include "DigitStep.h"

#include <QKeyEvent>
#include <QLineEdit>

#include <cmath>

void DigitSpinBox::keyPressEvent(QKeyEvent *event)
{
    if (event->key() != Qt::Key_Up && event->key() != Qt::Key_Down) {
        QAbstractSpinBox::keyPressEvent(event);
        return;
    }
    interpretText();
    QLineEdit *edit = lineEdit();
    const int cursor = edit->cursorPosition();
    const qsizetype fromEnd = edit->text().size() - cursor;
    const double step = digitStepSize(edit->text(), cursor, prefix(), suffix(),
                                      displayIntegerBase(), locale().decimalPoint());
    const double signedStep = event->key() == Qt::Key_Up ? step : -step;
    setValue(int(std::llround(clampDigitStep(value(), signedStep, minimum(), maximum()))));
    edit->deselect();
    edit->setCursorPosition(int(std::max<qsizetype>(0, edit->text().size() - fromEnd)));
    event->accept();
}

void DigitSpinBox::stepBy(int steps)
{
    const qint64 v = value();
    if (steps > 0)
        setValue(int(v + std::min<qint64>(steps, qint64(maximum()) - v)));
    else
        setValue(int(v - std::min<qint64>(-qint64(steps), v - qint64(minimum()))));
}
