#pragma once

#include <QDoubleSpinBox>

// The editor of fractional register values: its arrows step the digit under the text cursor,
// never across zero in one step.
class DigitDoubleSpinBox : public QDoubleSpinBox
{
    Q_OBJECT

public:
    using QDoubleSpinBox::QDoubleSpinBox;

    void stepBy(int steps) override;
};
