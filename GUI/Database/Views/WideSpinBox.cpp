/*
 * A spin box for qint64 values in any base from 2 to 36, with an optional prefix. The number lives
 * in current, inside low and high, and the text is derived from it. Program changes and steps go
 * through setValue, which clamps and rewrites the text; typing goes through onTextEdited, which
 * takes over a valid number but leaves the text alone until editing finishes. Both emit
 * valueChanged only when the number differs.
 */
#include "WideSpinBox.h"

#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionSpinBox>

#include <limits>

WideSpinBox::WideSpinBox(QWidget *parent)
    : QAbstractSpinBox(parent)
{
    connect(lineEdit(), &QLineEdit::textEdited, this, &WideSpinBox::onTextEdited);
    // Text left half-typed shows the value that stands again.
    connect(this, &QAbstractSpinBox::editingFinished, this, &WideSpinBox::updateText);
    updateText();
}

void WideSpinBox::setRange(qint64 minimum, qint64 maximum)
{
    low = minimum;
    // std::clamp needs low <= high, so a reversed range shrinks to its minimum: (10, 5) becomes 10
    // to 10.
    high = std::max(minimum, maximum);
    setValue(current);
    updateText();
}

void WideSpinBox::setDisplayIntegerBase(int newBase)
{
    base = newBase >= 2 && newBase <= 36 ? newBase : 10;
    updateText();
}

void WideSpinBox::setPrefix(const QString &prefix)
{
    prefixText = prefix;
    updateText();
}

void WideSpinBox::setValue(qint64 value)
{
    const qint64 bounded = std::clamp(value, low, high);
    const bool changed = bounded != current;
    current = bounded;
    updateText();
    if (changed)
        emit valueChanged(current);
}

QString WideSpinBox::hexDigits(qint64 value, qint64 maximum)
{
    // Padded to the digits of the maximum: with 65535 (ffff) the width is 4, and 31 reads 001F.
    const int width = int(QString::number(std::max<qint64>(maximum, 0), 16).size());
    return QString::number(value, 16).toUpper().rightJustified(width, u'0');
}

QString WideSpinBox::textFromValue(qint64 value) const
{
    if (base == 16 && value >= 0)
        return hexDigits(value, high);
    QString digits = QString::number(value, base);
    if (base > 10)
        digits = digits.toUpper();
    return digits;
}

// The prefix may be missing or in another case. The range is left to the callers, and *value is
// written only on success.
bool WideSpinBox::valueFromText(const QString &text, qint64 *value) const
{
    QString t = text.trimmed();
    if (!prefixText.isEmpty() && t.startsWith(prefixText, Qt::CaseInsensitive))
        t = t.mid(prefixText.size()).trimmed();
    bool negative = false;
    if (t.startsWith(u'-')) {
        negative = true;
        t = t.mid(1);
    }
    if (t.isEmpty())
        return false;
    // Digits of the base only: toLongLong would also take a "0x" or blanks in the middle.
    quint64 magnitude = 0;
    for (QChar c : std::as_const(t)) {
        int d = -1;
        if (c >= u'0' && c <= u'9')
            d = c.unicode() - u'0';
        else if (c >= u'a' && c <= u'z')
            d = c.unicode() - u'a' + 10;
        else if (c >= u'A' && c <= u'Z')
            d = c.unicode() - u'A' + 10;
        if (d < 0 || d >= base)
            return false;
        // Tested before multiplying, so the product cannot overflow. In base 10,
        // 922337203685477580 may still take a 7, which gives the qint64 maximum, but not an 8.
        if (magnitude > (quint64(std::numeric_limits<qint64>::max()) - quint64(d)) / quint64(base))
            return false;
        magnitude = magnitude * quint64(base) + quint64(d);
    }
    *value = negative ? -qint64(magnitude) : qint64(magnitude);
    return true;
}

QValidator::State WideSpinBox::validate(QString &input, int &) const
{
    QString t = input.trimmed();
    if (!prefixText.isEmpty() && t.startsWith(prefixText, Qt::CaseInsensitive))
        t = t.mid(prefixText.size()).trimmed();
    if (t.isEmpty() || (t == QLatin1String("-") && low < 0))
        return QValidator::Intermediate;
    qint64 v = 0;
    if (!valueFromText(input, &v))
        return QValidator::Invalid;
    // More digits only take a number further from zero, so one too large is refused at once. With
    // a range of 10 to 200, 300 is Invalid, while 5 stays Intermediate because it may become 50.
    if (v > high && v > 0)
        return QValidator::Invalid;
    if (v < low && v < 0)
        return QValidator::Invalid;
    return v >= low && v <= high ? QValidator::Acceptable : QValidator::Intermediate;
}

void WideSpinBox::fixup(QString &input) const
{
    input = prefixText + textFromValue(current);
}

void WideSpinBox::onTextEdited(const QString &text)
{
    qint64 v = 0;
    // Half-typed text keeps the last good number: in a range of 10 to 200, cutting 50 down to 5
    // leaves current at 50, which fixup and updateText then show again.
    if (!valueFromText(text, &v) || v < low || v > high || v == current)
        return;
    current = v;
    emit valueChanged(current);
}

void WideSpinBox::updateText()
{
    const QString text = prefixText + textFromValue(current);
    // Setting the same text again would still move the cursor and drop the selection.
    if (lineEdit()->text() != text)
        lineEdit()->setText(text);
}

void WideSpinBox::stepBy(int steps)
{
    // Saturating: a step past either end stops there.
    qint64 target = current;
    // Compared by subtraction so that current + steps cannot overflow: with high at 100, 95
    // stepped by 10 is above 90 and stops at 100.
    if (steps > 0)
        target = current > high - steps ? high : current + steps;
    else if (steps < 0)
        target = current < low - steps ? low : current + steps;
    setValue(target);
    selectAll();
}

QAbstractSpinBox::StepEnabled WideSpinBox::stepEnabled() const
{
    if (isReadOnly())
        return StepNone;
    StepEnabled enabled = StepNone;
    if (current < high)
        enabled |= StepUpEnabled;
    if (current > low)
        enabled |= StepDownEnabled;
    return enabled;
}

QSize WideSpinBox::sizeHint() const
{
    ensurePolished();
    const QFontMetrics fm(fontMetrics());
    int w = 0;
    for (const qint64 v : {low, high})
        w = std::max(w, fm.horizontalAdvance(prefixText + textFromValue(v) + u' '));
    w += 2;
    const int h = lineEdit()->sizeHint().height();
    QStyleOptionSpinBox option;
    initStyleOption(&option);
    return style()->sizeFromContents(QStyle::CT_SpinBox, &option, QSize(w, h), this);
}

QSize WideSpinBox::minimumSizeHint() const
{
    return sizeHint();
}
