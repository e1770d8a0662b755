/*
 * Paints a rounded frame whose top edge is interrupted by an icon and a bold title, around a body
 * widget that holds the content. setFrameTop and paintEvent both measure the bold form of the
 * widget's font, so the content margin fits the title as painted. The object name selects the
 * frame colour at each paint.
 */
#include "ConfigCard.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

ConfigCard::ConfigCard(const QString &title, const QIcon &icon, const QString &objectName,
                       QWidget *parent)
    : QGroupBox(parent)
    , titleText(title)
    , iconValue(icon)
{
    setObjectName(objectName);
    // The title is painted into the frame; the group box's own would be drawn a second time.
    QGroupBox::setTitle(QString());
    setAutoFillBackground(false);
    // The frame leaves most of the area unpainted, so Qt must not assume that every pixel is
    // covered.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 6, 4, 0);
    layout->setSpacing(6);
    bodyWidget = new QWidget(this);
    auto *bodyLayout = new QVBoxLayout(bodyWidget);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(2);
    layout->addWidget(bodyWidget);
}

ConfigCard::~ConfigCard() = default;

void ConfigCard::setFrameTop(int v)
{
    frameTopValue = v;
    // The content starts below the title painted across the frame's top edge.
    QFont bold = font();
    bold.setWeight(QFont::Bold);
    // The title is centred on the edge, so half its height lies below it: v = 9 and a height of 16
    // give 17, and a top margin of 19.
    const int titleBottom = v + QFontMetrics(bold).height() / 2;
    if (layout())
        layout()->setContentsMargins(4, std::max(0, titleBottom + 2), 4, 0);
    update();
}

QPen ConfigCard::framePen(const QString &name)
{
    static const QList<QPair<QString, QString>> colours = {
        {QStringLiteral("blueFrame"), QStringLiteral("#4FC3F7")},
        {QStringLiteral("greenFrame"), QStringLiteral("#81C784")},
        {QStringLiteral("orangeFrame"), QStringLiteral("#FFB74D")},
        {QStringLiteral("tealFrame"), QStringLiteral("#4DB6AC")},
        {QStringLiteral("purpleFrame"), QStringLiteral("#BA68C8")},
    };
    for (const auto &entry : colours) {
        if (entry.first == name)
            return QPen(QColor(entry.second), 2, Qt::SolidLine);
    }
    return QPen(QColor(255, 255, 255, 64), 1, Qt::SolidLine);
}

void ConfigCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QFont bold = font();
    bold.setWeight(QFont::Bold);
    const QFontMetrics fm(bold);
    const int h = fm.height();
    const int titleWidth = fm.horizontalAdvance(titleText);
    const int iconWidth = iconValue.isNull() ? 0 : 14;
    const int iconGap = iconValue.isNull() ? 0 : 4;

    // Keeps the pen inside the widget at the sides and bottom, and lowers the top edge to leave
    // room for the title.
    const QRect r = rect().adjusted(1, frameTopValue, -1, -1);
    QPainterPath path;
    // Runs counter-clockwise from the top left corner; each 20 x 20 arc rectangle gives a corner
    // radius of 10.
    path.moveTo(r.left() + 10, r.top());
    path.arcTo(QRectF(r.left(), r.top(), 20, 20), 90, 90);
    path.lineTo(r.left(), r.bottom() - 10);
    path.arcTo(QRectF(r.left(), r.bottom() - 20, 20, 20), 180, 90);
    path.lineTo(r.right() - 10, r.bottom());
    path.arcTo(QRectF(r.right() - 20, r.bottom() - 20, 20, 20), 270, 90);
    path.lineTo(r.right(), r.top() + 10);
    path.arcTo(QRectF(r.right() - 20, r.top(), 20, 20), 0, 90);
    // Stops 8 pixels right of the title. With an icon and a title 60 wide, the edge ends at 28 +
    // 14 + 4 + 60 = 106 and the text at 98. The gap reaches left to x = 12, 8 pixels before the
    // icon or text.
    path.lineTo(28 + iconWidth + iconGap + titleWidth, r.top());
    path.moveTo(12, r.top());
    path.lineTo(r.left() + 10, r.top());

    p.setPen(framePen(objectName()));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);

    // Centres the title on the edge, but never above the widget: a top of 9 and a height of 16
    // give y = 1.
    const int y = std::max(0, frameTopValue - h / 2);
    if (!iconValue.isNull())
        iconValue.paint(&p, QRect(20, y + (h - 14) / 2, 14, 14), Qt::AlignCenter, QIcon::Normal);
    p.setFont(bold);
    p.setPen(QColor(QStringLiteral("#B0BEC5")));
    p.drawText(QRect(20 + iconWidth + iconGap, y, titleWidth + 2, h),
               Qt::AlignLeft | Qt::AlignVCenter, titleText);
}
