#pragma once

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QToolButton>

class NotificationCenter;
class QFrame;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
struct Notification;

// The bell in the menu bar's corner: a painted glyph with the unread count, and a popup that lists
// the visible notifications as cards. Opening the popup marks the ordinary items read; they keep
// their unread look until it closes.
class NotificationBell : public QToolButton
{
    Q_OBJECT

public:
    NotificationBell(NotificationCenter *center, QWidget *parent);

    void openPopup();

    // The menu bar places its corner widget by the size hint, not by the fixed size.
    QSize sizeHint() const override;

    // "just now", "%1 min ago", "%1 h ago", "%1 d ago", then the local short date.
    static QString relativeTimeText(const QDateTime &time);

    // Opens a link from the server in the desktop's browser; only https and http.
    static void openServerLink(const QString &link);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void togglePopup();
    void prepareOpen();
    void rebuildList();
    QWidget *makeItem(const Notification &item);
    void positionPopup();
    void updateToolTip();

    NotificationCenter *center = nullptr;
    QFrame *popup = nullptr;
    QScrollArea *scroll = nullptr;
    QWidget *list = nullptr;
    QVBoxLayout *listLayout = nullptr;
    QLabel *statusLabel = nullptr;
    QPushButton *checkNowButton = nullptr;
    QPushButton *markAllButton = nullptr;
    QSet<QString> seenUnread;
};
