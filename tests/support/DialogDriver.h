#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTimer>

#include <functional>

// Answers the modal dialogs that the code under test opens, so that a test never blocks: message
// boxes (recorded, then answered), file dialogs (given the next queued file, or cancelled when
// none is queued), text prompts (given the next queued text, or cancelled) and popup menus
// (handed to onMenu, then closed).
class DialogDriver : public QObject
{
public:
    struct Box
    {
        QString title;
        QString text;
        QString informativeText;
        Qt::TextFormat textFormat = Qt::AutoText;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QStringList buttons;
        QString defaultButton;
    };
    struct FileDialogSeen
    {
        QString title;
        QString directory;
        QStringList nameFilters;
        QString selected;
        QFileDialog::AcceptMode acceptMode = QFileDialog::AcceptOpen;
    };

    explicit DialogDriver(QObject *parent = nullptr)
        : QObject(parent)
    {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, this, [this] { poll(); });
        timer.start();
    }

    // Text of the button to click in message boxes; empty clicks the escape button.
    QString answer;
    // Files for the next file dialogs, first first; an empty entry cancels that dialog.
    QStringList files;
    // Texts for the next text prompts; an empty queue cancels.
    QStringList texts;
    // Called with every message box before it is answered (its event loop is running).
    std::function<void(const Box &)> onBox;
    // Called with every popup menu; the menu is closed afterwards unless it already is.
    std::function<void(QMenu *)> onMenu;

    QList<Box> boxes;
    QList<FileDialogSeen> fileDialogs;
    QStringList promptTitles;
    // Dialogs that did not close after their answer (they were cancelled after 3 s).
    QStringList unanswered;

private:
    void poll()
    {
        if (QWidget *modal = QApplication::activeModalWidget(); modal && answerModal(modal))
            return;
        answerMenu();
    }

    // False when the modal widget is of a kind left alone (popup menus are looked at then).
    bool answerModal(QWidget *modal)
    {
        if (modal == last) {
            // An answer the dialog did not take must not hang the test: give up on it.
            if (answered.elapsed() > 3000) {
                unanswered << modal->windowTitle();
                if (auto *dialog = qobject_cast<QDialog *>(modal))
                    dialog->reject();
                answered.restart();
            }
            return true;
        }
        answered.restart();
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            last = box;
            answerBox(box);
        } else if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
            last = dialog;
            answerFileDialog(dialog);
        } else if (auto *prompt = qobject_cast<QInputDialog *>(modal)) {
            last = prompt;
            promptTitles << prompt->windowTitle();
            const bool cancel = texts.isEmpty();
            const QString text = cancel ? QString() : texts.takeFirst();
            QMetaObject::invokeMethod(
                prompt,
                [prompt = QPointer<QInputDialog>(prompt), text, cancel] {
                    if (!prompt)
                        return;
                    if (cancel) {
                        prompt->reject();
                        return;
                    }
                    prompt->setTextValue(text);
                    prompt->accept();
                },
                Qt::QueuedConnection);
        } else {
            return false;
        }
        return true;
    }

    void answerMenu()
    {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu || menu == lastMenu)
            return;
        lastMenu = menu;
        const QPointer<QMenu> guarded(menu);
        if (onMenu)
            onMenu(menu);
        if (guarded && guarded->isVisible())
            guarded->close();
    }

    void answerBox(QMessageBox *box)
    {
        Box seen;
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.informativeText = box->informativeText();
        seen.textFormat = box->textFormat();
        seen.icon = box->icon();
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
    }

    void answerFileDialog(QFileDialog *dialog)
    {
        FileDialogSeen seen;
        seen.title = dialog->windowTitle();
        seen.directory = dialog->directory().absolutePath();
        seen.nameFilters = dialog->nameFilters();
        seen.selected = dialog->selectedFiles().value(0);
        seen.acceptMode = dialog->acceptMode();
        fileDialogs << seen;
        const QString file = files.isEmpty() ? QString() : files.takeFirst();
        QMetaObject::invokeMethod(
            dialog,
            [dialog = QPointer<QFileDialog>(dialog), file] {
                if (!dialog)
                    return;
                if (file.isEmpty()) {
                    dialog->reject();
                    return;
                }
                const QFileInfo info(file);
                dialog->setDirectory(info.absolutePath());
                dialog->selectFile(file);
                // selectFile leaves the name field alone while it has the focus (save dialogs).
                if (auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                    name->setText(info.fileName());
                // QFileDialog::accept is protected; through QDialog it still checks the file.
                static_cast<QDialog *>(dialog.data())->accept();
            },
            Qt::QueuedConnection);
    }

    QTimer timer;
    QPointer<QWidget> last;
    QPointer<QMenu> lastMenu;
    QElapsedTimer answered;
};
