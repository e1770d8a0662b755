/*
 * Paints a progress bar by hand as a dark pill with a coloured fill. fraction() turns the value
 * into a share from 0 to 1, which sets the fill's width and, in quality mode, its colour through
 * levelColor().
 */
#include "LevelBar.h"

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>

LevelBar::LevelBar(QWidget *parent)
    : QProgressBar(parent)
{
    setTextVisible(false);
}

LevelBar::~LevelBar() = default;

void LevelBar::setQualityMode(bool on)
{
    if (quality == on)
        return;
    quality = on;
    update();
}

double LevelBar::fraction() const
{
    // Subtracted as doubles, since a wide int range could overflow. An empty range counts as
    // unfilled.
    const double span = double(maximum()) - double(minimum());
    if (span <= 0)
        return 0.0;
    return std::clamp((double(value()) - double(minimum())) / span, 0.0, 1.0);
}

// Blends red to amber below 0.5 and amber to green above. At 0.25, t is 0.5, which gives the
// midpoint (228, 131, 70).
QColor LevelBar::levelColor(double f)
{
    const QColor red(229, 83, 75);
    const QColor amber(227, 179, 65);
    const QColor green(88, 240, 170);
    const bool low = f < 0.5;
    const QColor &from = low ? red : amber;
    const QColor &to = low ? amber : green;
    const double t = low ? 2.0 * f : 2.0 * (f - 0.5);
    return QColor::fromRgbF(float(from.redF() + t * (to.redF() - from.redF())),
                            float(from.greenF() + t * (to.greenF() - from.greenF())),
                            float(from.blueF() + t * (to.blueF() - from.blueF())), 1.0f);
}

void LevelBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps the one-pixel outline inside the widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = r.height() / 2;
    p.setPen(QPen(QColor(QStringLiteral("#0F1720")), 1));
    p.setBrush(QColor(QStringLiteral("#1E2833")));
    p.drawRoundedRect(r, radius, radius);

    const double f = fraction();
    if (f <= 0)
        return;
    QLinearGradient gradient(r.topLeft(), r.topRight());
    if (quality) {
        const QColor level = levelColor(f);
        gradient.setColorAt(0, level.lighter(112));
        gradient.setColorAt(1, level);
    } else {
        gradient.setColorAt(0, QColor(QStringLiteral("#58F0AA")));
        gradient.setColorAt(1, QColor(QStringLiteral("#1FA65D")));
    }
    p.save();
    // The full pill is drawn and cut at the level, so its left end keeps its curve even at small
    // values.
    p.setClipRect(QRectF(r.left(), r.top(), r.width() * f, r.height()), Qt::ReplaceClip);
    p.setPen(Qt::NoPen);
    p.setBrush(gradient);
    p.drawRoundedRect(r, radius, radius);
    p.restore();
}
