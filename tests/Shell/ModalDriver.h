#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <functional>

// Answers the modal message boxes and popup menus that the code under test opens, so that a test
// never blocks: a timer looks for them while their own event loop runs.
class ModalDriver : public QObject
{
public:
    struct Box
    {
        QString title;
        QString text;
        QString informativeText;
        Qt::TextFormat textFormat = Qt::AutoText;
        QStringList buttons;
        QString defaultButton;
    };

    explicit ModalDriver(QObject *parent = nullptr)
        : QObject(parent)
    {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, this, [this] { poll(); });
        timer.start();
    }

    // Text of the button to click in the next boxes; empty clicks the escape button.
    QString answer;
    // Called with every box before it is answered (its event loop is running).
    std::function<void(const Box &)> onBox;
    // Called with every popup menu; the menu is closed afterwards unless it already is.
    std::function<void(QMenu *)> onMenu;

    QList<Box> boxes;

private:
    void poll()
    {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            if (box == lastBox)
                return;
            lastBox = box;
            Box seen;
            seen.title = box->windowTitle();
            seen.text = box->text();
            seen.informativeText = box->informativeText();
            seen.textFormat = box->textFormat();
            for (QAbstractButton *button : box->buttons())
                seen.buttons << button->text();
            if (box->defaultButton())
                seen.defaultButton = box->defaultButton()->text();
            boxes << seen;
            if (onBox)
                onBox(seen);
            QAbstractButton *choice = nullptr;
            for (QAbstractButton *button : box->buttons()) {
                if (!answer.isEmpty() && button->text() == answer)
                    choice = button;
            }
            if (!choice)
                choice = box->escapeButton();
            if (!choice && !box->buttons().isEmpty())
                choice = box->buttons().constFirst();
            QMetaObject::invokeMethod(
                box,
                [box = QPointer<QMessageBox>(box), choice = QPointer<QAbstractButton>(choice)] {
                    if (choice)
                        choice->click();
                    else if (box)
                        box->reject();
                },
                Qt::QueuedConnection);
            return;
        }
        if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
            if (menu == lastMenu)
                return;
            lastMenu = menu;
            const QPointer<QMenu> guarded(menu);
            if (onMenu)
                onMenu(menu);
            if (guarded && guarded->isVisible())
                guarded->close();
        }
    }

    QTimer timer;
    QPointer<QMessageBox> lastBox;
    QPointer<QMenu> lastMenu;
};
