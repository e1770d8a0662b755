#pragma once

#include <QSpinBox>

#include <functional>

class QKeyEvent;
class QLineEdit;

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
    QString textFromValue(int value) const override;
};

// The Up and Down keys of a digit-stepping spin box: apply gets the value with the digit under the
// cursor stepped (never across zero, held in the range), and the cursor stays on that digit.
// False for any other key, which the box handles itself.
bool stepDigitOnKey(QKeyEvent *event, QLineEdit *edit, const QString &prefix,
                    const QString &suffix, int base, qint64 value, qint64 minimum, qint64 maximum,
                    const std::function<void(qint64)> &apply);
