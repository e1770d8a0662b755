/*
 * Draws a bell button with an unread badge and keeps a popup of notification cards behind it. The
 * data comes from the NotificationCenter, whose signals refresh the tool tip and badge and, while
 * the popup shows, rebuild the cards. Opening follows a fixed order: remember which items are
 * unread, build and measure the cards, mark the ordinary items read, then place and show the
 * popup. The keys remembered in seenUnread give the cards their unread look through later
 * rebuilds, until the popup hides. Item text and links pass through filters here before they are
 * rendered or opened.
 */
#include "NotificationBell.h"

#include "ShellLogging.h"

#include "NotificationCenter.h"

#include <QDebug>
#include <QDesktopServices>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionToolButton>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QUrl>
#include <QVBoxLayout>

namespace {

constexpr int bellWidth = 40;
constexpr int bellHeight = 30;
constexpr int popupWidth = 400;
// Bounds in pixels for the scroll area: rebuildList() clamps the measured height of the cards to
// them. The "No notifications" label takes the minimum as its own height, so an empty popup does
// not collapse.
constexpr int minListHeight = 70;
constexpr int maxListHeight = 440;

const QColor glyphColour(0xC9, 0xD6, 0xDE);
const QColor hotColour(0x9E, 0xDB, 0xE3);
const QColor badgeEdge(0x0F, 0x1D, 0x28);
const QColor criticalColour(0xE5, 0x48, 0x4D);

QPushButton *makeLinkButton(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QStringLiteral("notificationLink"));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// A kind that matches none of these, an empty one included, falls through to "News", so every card
// gets a label.
QString kindLabel(const QString &kind)
{
    if (kind == QLatin1String("app_update"))
        return QObject::tr("Update");
    if (kind == QLatin1String("firmware"))
        return QObject::tr("Firmware");
    if (kind == QLatin1String("datasheet"))
        return QObject::tr("Datasheet");
    if (kind == QLatin1String("reglist"))
        return QObject::tr("Reglist");
    return QObject::tr("News");
}

// The body's Markdown with every image taken out (also those of inline HTML), so that nothing
// the server names is loaded when the label renders it.
QString markdownWithoutImages(const QString &markdown)
{
    // An image needs "![" or an HTML tag; most bodies have neither and skip the extra parse.
    if (!markdown.contains(QLatin1String("![")) && !markdown.contains(u'<'))
        return markdown;
    // Parsing finds an image however it is written: Markdown syntax and inline HTML both end up as
    // fragments with an image format, which a plain text search could not match reliably.
    QTextDocument document;
    document.setMarkdown(markdown);
    QList<QPair<int, int>> images;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.isValid() && fragment.charFormat().isImageFormat())
                images.append({fragment.position(), fragment.length()});
        }
    }
    // The '<' may have been a comparison or a link. Returning the original spares such a body the
    // round trip through toMarkdown(), which can reformat it.
    if (images.isEmpty())
        return markdown;
    QTextCursor cursor(&document);
    // Removed from the last to the first, because each removal shifts the positions behind it.
    // With images at 5 and 12, removing 12 first leaves 5 valid; removing 5 first would move the
    // other to 11.
    for (auto it = images.crbegin(); it != images.crend(); ++it) {
        cursor.setPosition(it->first);
        cursor.setPosition(it->first + it->second, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    return document.toMarkdown();
}

QLabel *makeLabel(const QString &objectName, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setWordWrap(true);
    return label;
}

} // namespace

NotificationBell::NotificationBell(NotificationCenter *center, QWidget *parent)
    : QToolButton(parent)
    , center(center)
{
    setObjectName(QStringLiteral("notificationBell"));
    setFixedSize(bellWidth, bellHeight);
    setCursor(Qt::PointingHandCursor);
    setAutoRaise(true);

    // A child of the bell, so it is destroyed with it, yet a window of its own through Qt::Popup,
    // so it can reach beyond the bell and closes on a press outside.
    popup = new QFrame(this, Qt::Popup);
    popup->setObjectName(QStringLiteral("notificationPopup"));
    // Without this the press that closes the popup would be delivered again to the widget below
    // it. On the bell that would be a click that opens the popup anew.
    popup->setAttribute(Qt::WA_NoMouseReplay);
    popup->setFixedWidth(popupWidth);
    // Lets eventFilter() see the popup hide, whatever closed it.
    popup->installEventFilter(this);
    auto *popupLayout = new QVBoxLayout(popup);
    popupLayout->setContentsMargins(14, 12, 14, 10);
    popupLayout->setSpacing(8);

    auto *headingRow = new QHBoxLayout;
    QLabel *heading = makeLabel(QStringLiteral("notificationHeading"), popup);
    heading->setText(tr("Notifications"));
    headingRow->addWidget(heading, 1);
    markAllButton = makeLinkButton(tr("Mark all as read"), popup);
    headingRow->addWidget(markAllButton);
    popupLayout->addLayout(headingRow);

    scroll = new QScrollArea(popup);
    scroll->setObjectName(QStringLiteral("notificationScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Created without a parent: scroll->setWidget() below takes ownership. The cards are later
    // made as children of this widget.
    list = new QWidget;
    list->setObjectName(QStringLiteral("notificationList"));
    listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(6);
    scroll->setWidget(list);
    popupLayout->addWidget(scroll);

    auto *bottomRow = new QHBoxLayout;
    statusLabel = makeLabel(QStringLiteral("notificationStatus"), popup);
    bottomRow->addWidget(statusLabel, 1);
    checkNowButton = makeLinkButton(tr("Check now"), popup);
    bottomRow->addWidget(checkNowButton);
    popupLayout->addLayout(bottomRow);

    connect(this, &QToolButton::clicked, this, &NotificationBell::togglePopup);
    connect(markAllButton, &QPushButton::clicked, center, &NotificationCenter::markAllRead);
    connect(checkNowButton, &QPushButton::clicked, center, &NotificationCenter::checkNow);
    // The tool tip and badge must follow every change, but the cards matter only on screen:
    // prepareOpen() rebuilds them before each showing, so a hidden popup may hold stale ones.
    connect(center, &NotificationCenter::changed, this, [this] {
        updateToolTip();
        if (popup->isVisible())
            rebuildList();
    });
    connect(center, &NotificationCenter::checkingChanged, this, [this] {
        if (popup->isVisible())
            rebuildList();
    });
    updateToolTip();
}

QSize NotificationBell::sizeHint() const
{
    return {bellWidth, bellHeight};
}

void NotificationBell::togglePopup()
{
    if (popup->isVisible())
        popup->hide();
    else
        openPopup();
}

// The order matters: prepareOpen() gives the popup its final size, which positionPopup() needs to
// align and clamp it, and both are done before it shows, so it does not jump. An open popup is
// left alone, since preparing it again would clear seenUnread and take the unread look from items
// already marked read.
void NotificationBell::openPopup()
{
    if (popup->isVisible())
        return;
    prepareOpen();
    positionPopup();
    popup->show();
    update();
}

// Notes the key of each unread item before anything is marked, then splits off the ordinary ones.
// Critical items stay out of toMark, so that opening the popup does not silence them; their cards
// offer Dismiss instead.
void NotificationBell::prepareOpen()
{
    seenUnread.clear();
    QStringList toMark;
    for (const Notification &item : center->visibleItems()) {
        if (item.read)
            continue;
        seenUnread.insert(item.key());
        if (!item.critical)
            toMark.append(item.key());
    }
    rebuildList();
    // Comes last, so the first build of the cards still sees the items as unread.
    center->markRead(toMark);
}

// Replaces all cards, refreshes the status line and the buttons, then measures the result and fits
// the popup to it. It runs both before the popup shows and while it is open, so it must not rely
// on the popup being visible.
void NotificationBell::rebuildList()
{
    // takeAt() hands over the layout item but leaves the widget a child of the list, where it
    // would stay painted, hence hide(). deleteLater() keeps a card alive while a click on one of
    // its own buttons may still be running. The trailing stretch has no widget, so only its item
    // is deleted.
    while (QLayoutItem *old = listLayout->takeAt(0)) {
        if (QWidget *widget = old->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete old;
    }
    const QList<Notification> shown = center->visibleItems();
    for (const Notification &item : shown)
        listLayout->addWidget(makeItem(item));
    if (shown.isEmpty()) {
        QLabel *empty = makeLabel(QStringLiteral("notificationEmpty"), list);
        empty->setText(tr("No notifications"));
        empty->setAlignment(Qt::AlignCenter);
        empty->setMinimumHeight(minListHeight);
        listLayout->addWidget(empty);
    }
    listLayout->addStretch();

    // A check counts only for the feeds it read: one that read none is shown as a failure, never
    // as "Checked", and one that read some names the feed it missed.
    const int missed = center->isChecking() ? 0 : center->lastCheckMissed();
    const bool failed = missed != 0;
    if (center->isChecking())
        statusLabel->setText(tr("Checking…"));
    else if (center->lastCheckFailed()) {
        // A server that answered and then failed every feed was reached: the reading failed.
        QString text = center->lastCheckReachedServer()
                           ? tr("The VLM server answered, but the notifications could not be read")
                           : tr("Could not reach the VLM server");
        if (center->lastGoodCheck().isValid())
            text += tr(" (last successful check %1)")
                        .arg(relativeTimeText(center->lastGoodCheck()));
        statusLabel->setText(text);
    }
    else if (missed == NotificationCenter::CriticalFeed)
        statusLabel->setText(tr("Checked %1, but the critical notifications could not be read")
                                 .arg(relativeTimeText(center->lastChecked())));
    else if (missed == NotificationCenter::NormalFeed)
        statusLabel->setText(tr("Checked %1, but only the critical notifications could be read")
                                 .arg(relativeTimeText(center->lastChecked())));
    else if (center->lastChecked().isValid())
        statusLabel->setText(tr("Checked %1").arg(relativeTimeText(center->lastChecked())));
    else
        statusLabel->clear();
    // A style sheet does not re-evaluate its property selectors when a dynamic property changes,
    // so the label is unpolished and polished again. The comparison limits that work to real
    // changes.
    if (statusLabel->property("failed").toBool() != failed) {
        statusLabel->setProperty("failed", failed);
        statusLabel->style()->unpolish(statusLabel);
        statusLabel->style()->polish(statusLabel);
    }
    checkNowButton->setEnabled(!center->isChecking());
    markAllButton->setEnabled(center->unreadCount() > 0);

    // Fonts, padding and borders from the style sheet take effect only on polishing. Measuring
    // before that would give heights, and a frame width, that no longer hold once the popup shows.
    popup->ensurePolished();
    for (QWidget *widget : list->findChildren<QWidget *>())
        widget->ensurePolished();
    listLayout->activate();
    // The cards' width: the popup's less its margins and its frame (the style sheet's border).
    const QMargins margins = popup->layout()->contentsMargins();
    // With a frame of 1 pixel this is 400 - 14 - 14 - 2 = 370. Wrapped labels need the true width,
    // since their height depends on it.
    const int cardWidth =
        popupWidth - margins.left() - margins.right() - 2 * popup->frameWidth();
    // Adds one spacing per card, the last included: two cards of 80 pixels give 2 * (80 + 6) =
    // 172. The stretch has no widget and is skipped. Beyond 440 the area scrolls.
    int height = 0;
    for (int i = 0; i < listLayout->count(); ++i) {
        QWidget *widget = listLayout->itemAt(i)->widget();
        if (!widget)
            continue;
        height += widget->hasHeightForWidth() ? widget->heightForWidth(cardWidth)
                                              : widget->sizeHint().height();
        height += listLayout->spacing();
    }
    scroll->setFixedHeight(qBound(minListHeight, height, maxListHeight));

    popup->layout()->activate();
    popup->adjustSize();
    // While open, a taller list could run past the bottom of the screen, so it is placed again. On
    // opening, openPopup() does this itself.
    if (popup->isVisible())
        positionPopup();
}

QWidget *NotificationBell::makeItem(const Notification &item)
{
    // Two notions of unread are in use. The look follows seenUnread as well, so an ordinary item
    // marked read on opening keeps its dot; the Dismiss button below follows item.read alone, so a
    // critical item dismissed while the popup is open loses the button on the next rebuild but
    // keeps its dot.
    const bool unread = seenUnread.contains(item.key()) || !item.read;
    auto *card = new QFrame(list);
    card->setObjectName(QStringLiteral("notificationItem"));
    card->setProperty("critical", item.critical);
    card->setProperty("unread", unread);
    auto *cardLayout = new QHBoxLayout(card);
    cardLayout->setContentsMargins(10, 8, 10, 8);
    cardLayout->setSpacing(8);

    auto *dot = new QLabel(unread ? QStringLiteral("\u25CF") : QString(), card);
    dot->setObjectName(QStringLiteral("notificationDot"));
    dot->setProperty("critical", item.critical);
    dot->setFixedWidth(10);
    cardLayout->addWidget(dot, 0, Qt::AlignTop);

    auto *column = new QVBoxLayout;
    column->setSpacing(3);
    cardLayout->addLayout(column, 1);

    QStringList metaParts;
    if (item.critical)
        metaParts << tr("Critical");
    metaParts << kindLabel(item.kind);
    if (item.created.isValid())
        metaParts << relativeTimeText(item.created);
    QLabel *meta = makeLabel(QStringLiteral("notificationMeta"), card);
    meta->setTextFormat(Qt::PlainText);
    meta->setText(metaParts.join(QStringLiteral(" \u00B7 ")));
    meta->setProperty("critical", item.critical);
    column->addWidget(meta);

    // Server text: never interpreted as markup.
    QLabel *title = makeLabel(QStringLiteral("notificationTitle"), card);
    title->setTextFormat(Qt::PlainText);
    title->setText(item.title);
    column->addWidget(title);

    if (!item.body.isEmpty()) {
        QLabel *body = makeLabel(QStringLiteral("notificationBody"), card);
        body->setTextFormat(Qt::MarkdownText);
        body->setText(markdownWithoutImages(item.body));
        // Links are not opened by the label itself: linkActivated carries them to
        // openServerLink(), which checks their scheme.
        body->setOpenExternalLinks(false);
        body->setTextInteractionFlags(Qt::LinksAccessibleByMouse |
                                      Qt::LinksAccessibleByKeyboard);
        connect(body, &QLabel::linkActivated, body, &NotificationBell::openServerLink);
        column->addWidget(body);
    }

    const bool dismissable = item.critical && !item.read;
    if (!item.link.isEmpty() || dismissable) {
        auto *actions = new QHBoxLayout;
        actions->setSpacing(12);
        if (!item.link.isEmpty()) {
            auto *open = new QLabel(card);
            open->setObjectName(QStringLiteral("notificationOpen"));
            open->setTextFormat(Qt::RichText);
            // Escaping keeps a quote in the link from ending the href attribute. Both values go
            // into one arg() call, which substitutes in a single pass: with two chained calls, the
            // "%2" inside a link's "%20" would be taken for the second placeholder.
            open->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                              .arg(item.link.toHtmlEscaped(), tr("Open \u203A")));
            open->setOpenExternalLinks(false);
            open->setTextInteractionFlags(Qt::LinksAccessibleByMouse |
                                          Qt::LinksAccessibleByKeyboard);
            connect(open, &QLabel::linkActivated, open, &NotificationBell::openServerLink);
            actions->addWidget(open);
        }
        actions->addStretch();
        if (dismissable) {
            QPushButton *dismiss = makeLinkButton(tr("Dismiss"), card);
            // Copied for the lambda, because item refers into a list that is gone by the time the
            // button is clicked.
            const QString key = item.key();
            connect(dismiss, &QPushButton::clicked, center,
                    [this, key] { center->markRead({key}); });
            actions->addWidget(dismiss);
        }
        column->addLayout(actions);
    }
    return card;
}

QString NotificationBell::relativeTimeText(const QDateTime &time)
{
    if (!time.isValid())
        return {};
    const qint64 s = time.secsTo(QDateTime::currentDateTimeUtc());
    // Also catches times in the future, whose difference is negative, as when the two clocks
    // disagree.
    if (s < 60)
        return tr("just now");
    // Whole units, rounded down: 119 s gives 1 min and 3599 s gives 59 min. The later steps work
    // alike, up to 604799 s, which is 6 d; from seven full days on the date is shown.
    if (s < 3600)
        return tr("%1 min ago").arg(s / 60);
    if (s <= 86399)
        return tr("%1 h ago").arg(s / 3600);
    if (s <= 604799)
        return tr("%1 d ago").arg(s / 86400);
    return QLocale().toString(time.toLocalTime().date(), QLocale::ShortFormat);
}

// The scheme is compared after parsing, so a link without one, such as a relative path, is refused
// too. The log gets the scheme alone, not the link.
void NotificationBell::openServerLink(const QString &link)
{
    const QUrl url(link);
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) {
        qCDebug(lcShell).noquote() << "Notifications: link not opened, scheme" << url.scheme();
        return;
    }
    QDesktopServices::openUrl(url);
}

void NotificationBell::positionPopup()
{
    // The popup hangs 2 pixels below the bell with their right edges aligned.
    const QPoint corner = mapToGlobal(QPoint(width(), height() + 2));
    int x = corner.x() - popup->width();
    int y = corner.y();
    if (QScreen *screen = this->screen()) {
        const QRect area = screen->availableGeometry();
        x = std::max(x, area.left());
        // The inner max() keeps the left edge on a screen narrower than the popup. On an area from
        // 0 to 1919 with a popup of 400, x is at most 1519. The same form keeps y from running off
        // the bottom.
        x = std::min(x, std::max(area.left(), area.right() - popup->width()));
        y = std::min(y, std::max(area.top(), area.bottom() - popup->height()));
    }
    popup->move(x, y);
}

void NotificationBell::updateToolTip()
{
    const int n = center->unreadCount();
    const QString tip =
        n <= 0 ? tr("Notifications") : tr("Notifications (%1 unread)").arg(n);
    setToolTip(tip);
    // The glyph is only painted, so assistive tools would find no text on the button without this.
    setAccessibleName(tip);
    update();
}

bool NotificationBell::eventFilter(QObject *watched, QEvent *event)
{
    // Ends the unread look: the next opening collects its keys afresh.
    if (watched == popup && event->type() == QEvent::Hide) {
        seenUnread.clear();
        update();
    }
    return QToolButton::eventFilter(watched, event);
}

void NotificationBell::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect());
    const qreal cx = area.center().x();
    const qreal cy = area.center().y();
    // The glyph's two reference heights: c for the dome, d for the rim 4.5 below it. For the 40 x
    // 30 button the centre is (20, 15), so c is 14 and d is 18.5.
    const qreal c = cy - 1;
    const qreal d = c + 4.5;

    QStyleOptionToolButton option;
    initStyleOption(&option);
    const bool hot = option.state & (QStyle::State_MouseOver | QStyle::State_Sunken |
                                     QStyle::State_On);
    if (hot) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(158, 219, 227, 30));
        painter.drawRoundedRect(area.adjusted(2, 2, -2, -2), 6, 6);
    }
    // The bell paints itself, so the style sheet's focus frame never shows: drawn here, in the
    // colour the other buttons' focus frames have.
    if (hasFocus()) {
        painter.setPen(QPen(QColor(0xF7, 0xF5, 0xF4), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(area.adjusted(1.5, 1.5, -1.5, -1.5), 4, 4);
    }

    QPen pen(hot ? hotColour : glyphColour, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    QPainterPath bell;
    bell.moveTo(cx - 6.5, d);
    bell.lineTo(cx - 5, d - 1.5);
    bell.lineTo(cx - 5, c - 1.5);
    // Starts at the left middle of its rectangle, (cx - 5, c - 1.5), just where the line before
    // ended, and sweeps clockwise over the top to the right side. Changing the rectangle means
    // moving that line's end too.
    bell.arcTo(QRectF(cx - 5, c - 7, 10, 11), 180, -180);
    bell.lineTo(cx + 5, d - 1.5);
    bell.lineTo(cx + 6.5, d);
    bell.closeSubpath();
    painter.drawPath(bell);
    painter.drawLine(QPointF(cx, c - 7), QPointF(cx, c - 8.5));
    // drawArc() counts in sixteenths of a degree: from the left point through the bottom, the
    // lower half of the ellipse.
    painter.drawArc(QRectF(cx - 2, d + 0.5, 4, 3.5), 180 * 16, 180 * 16);

    const int n = center->unreadCount();
    if (n <= 0)
        return;
    const QString text = n < 10 ? QString::number(n) : QStringLiteral("9+");
    QFont badgeFont = font();
    badgeFont.setPixelSize(9);
    badgeFont.setWeight(QFont::Bold);
    painter.setFont(badgeFont);
    const qreal advance = QFontMetricsF(badgeFont).horizontalAdvance(text);
    // At least 14 wide, equal to its height, so that with the corner radius of 7 a single digit
    // sits in a circle and "9+" can stretch it to a pill.
    const QRectF badge(cx + 2, c - 11, std::max(advance + 7, 14.0), 14);
    const bool critical = center->hasUnreadCritical();
    painter.setPen(QPen(badgeEdge, 1.5));
    painter.setBrush(critical ? criticalColour : hotColour);
    painter.drawRoundedRect(badge, 7, 7);
    painter.setPen(critical ? QColor(Qt::white) : badgeEdge);
    painter.drawText(badge, Qt::AlignCenter, text);
}
