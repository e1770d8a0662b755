#pragma once

#include <QSpinBox>

// An integer spin box whose arrow keys step the digit under the text cursor; arrow buttons, the
// wheel and page keys move by the step count and never leave the range.
class DigitSpinBox : public QSpinBox
{
    Q_OBJECT

public:
    using QSpinBox::QSpinBox;

    void stepBy(int steps) override;

protected:
    void keyPressEvent(QKeyEvent *event) override;
};
