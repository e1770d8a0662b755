#pragma once

// Whether a button's icon stands out from the button's own face, on the button as the style
// draws it in a given state (the application style sheet decides most faces).

#include <QAbstractButton>
#include <QColor>
#include <QHash>
#include <QImage>
#include <QSignalBlocker>
#include <QString>
#include <QTest>

#include <algorithm>
#include <cmath>

namespace IconContrast {

enum class State { Normal, Hover, Checked, Disabled };

inline QString stateName(State state)
{
    switch (state) {
    case State::Normal: return QStringLiteral("normal");
    case State::Hover: return QStringLiteral("hover");
    case State::Checked: return QStringLiteral("checked");
    case State::Disabled: return QStringLiteral("disabled");
    }
    return {};
}

// Relative luminance and contrast ratio as WCAG defines them.
inline double luminance(QColor c)
{
    const auto channel = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

inline double ratio(QColor a, QColor b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

struct Measure
{
    QColor face;
    double best = 1.0; // the highest contrast of an icon pixel with the face
    int legible = 0;   // icon pixels at or above the asked contrast
};

// The button drawn in the state; the face is the commonest colour outside the icon's square.
inline Measure measure(QAbstractButton *button, State state, double minimum)
{
    const bool wasEnabled = button->isEnabled();
    const bool wasChecked = button->isChecked();
    {
        const QSignalBlocker block(button);
        if (state == State::Disabled)
            button->setEnabled(false);
        if (state == State::Checked)
            button->setChecked(true);
    }
    // Hovered as the pointer does it: the style sheet's hover face comes with the enter event.
    if (state == State::Hover)
        QTest::mouseMove(button);
    const QImage image = button->grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (state == State::Hover)
        QTest::mouseMove(button->window(), QPoint(0, 0));
    {
        const QSignalBlocker block(button);
        button->setChecked(wasChecked);
        button->setEnabled(wasEnabled);
    }
    const qreal dpr = image.devicePixelRatio();
    const QSize iconSize = button->iconSize() * dpr;
    QRect icon(QPoint(0, 0), iconSize);
    icon.moveCenter(image.rect().center());
    const QRect inner = image.rect().adjusted(3, 3, -3, -3);
    QHash<QRgb, int> counts;
    for (int y = inner.top(); y <= inner.bottom(); ++y) {
        for (int x = inner.left(); x <= inner.right(); ++x) {
            if (!icon.contains(x, y))
                ++counts[image.pixel(x, y)];
        }
    }
    Measure m;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            m.face = QColor(it.key());
        }
    }
    for (int y = icon.top(); y <= icon.bottom(); ++y) {
        for (int x = icon.left(); x <= icon.right(); ++x) {
            const double r = ratio(QColor(image.pixel(x, y)), m.face);
            m.best = std::max(m.best, r);
            if (r >= minimum)
                ++m.legible;
        }
    }
    return m;
}

} // namespace IconContrast
