#pragma once

#include <QRegularExpressionValidator>

// Up to ten decimal digits that fit the 32-bit serial number: the bootloader would otherwise get
// the low 32 bits of a larger value, which may be another node's number.
class SerialNumberValidator : public QRegularExpressionValidator
{
    Q_OBJECT

public:
    explicit SerialNumberValidator(QObject *parent = nullptr);
    State validate(QString &input, int &pos) const override;
};
