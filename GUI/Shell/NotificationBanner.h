#pragma once

#include <QFrame>
#include <QString>

#include <functional>

class NotificationCenter;
class QLabel;

// The red strip above the central area while an unread critical notification exists: its title,
// the body as tool tip, Details (opens the bell's popup) and Dismiss (marks it read).
class NotificationBanner : public QFrame
{
    Q_OBJECT

public:
    NotificationBanner(NotificationCenter *center, std::function<void()> onDetails,
                       QWidget *parent);

    void refresh();

private:
    void dismiss();

    NotificationCenter *center = nullptr;
    QLabel *text = nullptr;
    QString shownKey;
};
