#include "DigitDoubleSpinBox.h"

#include "DigitStep.h"

#include <QLineEdit>

void DigitDoubleSpinBox::stepBy(int steps)
{
    interpretText();
    QLineEdit *edit = lineEdit();
    const qsizetype lengthBefore = edit->text().size();
    const int cursor = edit->cursorPosition();
    const double step =
        digitStepSize(edit->text(), cursor, prefix(), suffix(), 10, locale().decimalPoint());
    setValue(clampDigitStep(value(), steps * step, minimum(), maximum()));
    edit->deselect();
    // Keep the cursor on the same digit when the text grows or shrinks in front of it.
    const qsizetype moved = cursor + (edit->text().size() - lengthBefore);
    edit->setCursorPosition(int(std::max<qsizetype>(0, moved)));
}
