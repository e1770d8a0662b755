#pragma once

#include <QAbstractSpinBox>

// An integer spin box with a 64-bit range, so that 32-bit unsigned and hexadecimal register
// values of 0x80000000 and above are shown and edited exactly (QSpinBox stops at INT_MAX).
class WideSpinBox : public QAbstractSpinBox
{
    Q_OBJECT

public:
    explicit WideSpinBox(QWidget *parent = nullptr);

    qint64 value() const { return current; }
    qint64 minimum() const { return low; }
    qint64 maximum() const { return high; }
    void setRange(qint64 minimum, qint64 maximum);

    int displayIntegerBase() const { return base; }
    void setDisplayIntegerBase(int base);
    QString prefix() const { return prefixText; }
    void setPrefix(const QString &prefix);

    QString textFromValue(qint64 value) const;
    // Hexadecimal digits as the register tree shows them: upper case, zero-padded to as many
    // digits as the maximum has.
    static QString hexDigits(qint64 value, qint64 maximum);
    // False when the text (prefix optional) is not a whole number in the display base.
    bool valueFromText(const QString &text, qint64 *value) const;

    void stepBy(int steps) override;
    QValidator::State validate(QString &input, int &pos) const override;
    void fixup(QString &input) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

public slots:
    void setValue(qint64 value);

signals:
    void valueChanged(qint64 value);

protected:
    StepEnabled stepEnabled() const override;

private:
    void onTextEdited(const QString &text);
    void updateText();

    qint64 current = 0;
    qint64 low = 0;
    qint64 high = 0xFFFFFFFFll;
    int base = 10;
    QString prefixText;
};
