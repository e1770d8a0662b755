/*
 * The pattern limits a serial number to ten digits, then validate checks its value.
 */
#include "SerialNumberValidator.h"

SerialNumberValidator::SerialNumberValidator(QObject *parent)
    : QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d{0,10}")), parent)
{
}

QValidator::State SerialNumberValidator::validate(QString &input, int &pos) const
{
    const State byPattern = QRegularExpressionValidator::validate(input, pos);
    if (byPattern == Invalid || input.isEmpty())
        return byPattern;
    // 4294967295 still passes; 4294967296 also has ten digits but is Invalid.
    return input.toULongLong() > 0xFFFFFFFFull ? Invalid : byPattern;
}
