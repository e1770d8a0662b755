#pragma once

#include "WideSpinBox.h"

// The digit-stepping editor of 32-bit unsigned and hexadecimal registers: a 64-bit range, so
// values from 0x80000000 up are shown and written exactly; arrow keys step the digit under the
// text cursor like DigitSpinBox.
class WideDigitSpinBox : public WideSpinBox
{
    Q_OBJECT

public:
    using WideSpinBox::WideSpinBox;

protected:
    void keyPressEvent(QKeyEvent *event) override;
};
