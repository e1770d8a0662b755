/*
 * Shows the latest unread critical notification as a bar and hides itself when there is none. The
 * notification center holds the data; the banner keeps just the key of the item on show. Each
 * change signal from the center runs refresh, which decides text and visibility, while Dismiss
 * only marks the shown key as read.
 */
#include "NotificationBanner.h"

#include "NotificationCenter.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTextDocument>

namespace {

constexpr int iconSize = 18;

QPixmap whiteWarningIcon()
{
    QPixmap pixmap = QPixmap(QStringLiteral(":/resources/icons/warning.png"))
                         .scaled(iconSize, iconSize, Qt::KeepAspectRatio,
                                 Qt::SmoothTransformation);
    // An image that could not be loaded is returned as it is, because a null pixmap cannot be
    // painted on.
    if (pixmap.isNull())
        return pixmap;
    QPainter painter(&pixmap);
    // SourceIn keeps the icon's transparency and replaces its colours, so the fill turns just the
    // visible shape white.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), Qt::white);
    return pixmap;
}

QPushButton *makeBannerButton(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QStringLiteral("notificationBannerButton"));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

NotificationBanner::NotificationBanner(NotificationCenter *center,
                                       std::function<void()> onDetails, QWidget *parent)
    : QFrame(parent)
    , center(center)
{
    setObjectName(QStringLiteral("notificationBanner"));
    setAttribute(Qt::WA_StyledBackground);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 7, 10, 7);
    layout->setSpacing(10);

    auto *icon = new QLabel(this);
    icon->setPixmap(whiteWarningIcon());
    layout->addWidget(icon);
    text = new QLabel(this);
    text->setObjectName(QStringLiteral("notificationBannerText"));
    text->setWordWrap(true);
    text->setTextFormat(Qt::RichText);
    layout->addWidget(text, 1);
    QPushButton *details = makeBannerButton(tr("Details"), this);
    layout->addWidget(details);
    QPushButton *dismissButton = makeBannerButton(tr("Dismiss"), this);
    layout->addWidget(dismissButton);

    connect(details, &QPushButton::clicked, this, [onDetails = std::move(onDetails)] {
        if (onDetails)
            onDetails();
    });
    connect(dismissButton, &QPushButton::clicked, this, &NotificationBanner::dismiss);
    connect(center, &NotificationCenter::changed, this, &NotificationBanner::refresh);
    // Critical items that were unread before the banner existed are picked up here, without
    // waiting for a change.
    refresh();
}

void NotificationBanner::refresh()
{
    const Notification *latest = center->latestUnreadCritical();
    setVisible(latest != nullptr);
    if (!latest) {
        shownKey.clear();
        return;
    }
    shownKey = latest->key();
    // The label renders rich text, so the title must be escaped before it goes between the bold
    // tags.
    const QString title = latest->title.toHtmlEscaped();
    // Avoids saying it twice: "Critical fault" stays as it is, while "Pump stopped" becomes
    // "Critical: Pump stopped".
    if (title.startsWith(QLatin1String("critical"), Qt::CaseInsensitive))
        text->setText(QStringLiteral("<b>%1</b>").arg(title));
    else
        text->setText(tr("<b>Critical:</b> %1").arg(title));
    // Server text: shown as typed, never as markup.
    text->setToolTip(latest->body.isEmpty() ? QString() : Qt::convertFromPlainText(latest->body));
}

void NotificationBanner::dismiss()
{
    if (shownKey.isEmpty())
        return;
    // Nothing is hidden here. The next refresh hides the banner or shows another unread critical
    // item.
    center->markRead({shownKey});
}
