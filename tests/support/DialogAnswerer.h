#pragma once

// Answers the modal dialogs that code under test opens, so that a test never blocks: a timer looks
// for them while their own event loop runs.

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QStringList>
#include <QTimer>

#include <functional>

// Answers the next modal dialogs while their event loops run: a file dialog with the given
// path (empty cancels), a message box with its escape button. Each dialog seen is recorded.
class DialogAnswerer : public QObject
{
public:
    explicit DialogAnswerer(QObject *parent = nullptr)
        : QObject(parent)
    {
        timer.setInterval(10);
        connect(&timer, &QTimer::timeout, this, [this] { poll(); });
        timer.start();
    }

    QString filePath;
    // What a message box answers (a file dialog's "replace it?" question, too).
    int messageBoxAnswer = QMessageBox::Ok;
    // Runs while the dialog is open, before it is answered.
    std::function<void(QWidget *)> whileOpen;
    QStringList seen;

    int count(const QString &part) const
    {
        int n = 0;
        for (const QString &line : seen)
            n += line.contains(part) ? 1 : 0;
        return n;
    }

private:
    void poll()
    {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || modal == last)
            return;
        last = modal;
        seen << modal->windowTitle();
        if (whileOpen)
            whileOpen(modal);
        if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
            QMetaObject::invokeMethod(
                dialog,
                [dialog = QPointer<QFileDialog>(dialog), path = filePath] {
                    if (!dialog)
                        return;
                    if (path.isEmpty()) {
                        dialog->reject();
                        return;
                    }
                    // selectFile() does not take a path outside the shown folder.
                    if (auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                        edit->setText(path);
                    else
                        dialog->selectFile(path);
                    static_cast<QDialog *>(dialog.data())->accept();
                },
                Qt::QueuedConnection);
        } else if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            seen.last() += QStringLiteral(": ") + box->text();
            QMetaObject::invokeMethod(
                box,
                [box = QPointer<QMessageBox>(box), answer = messageBoxAnswer] {
                    if (!box)
                        return;
                    // A static QMessageBox function reports the button that was clicked.
                    QAbstractButton *button =
                        answer == QMessageBox::Ok
                            ? nullptr
                            : box->button(QMessageBox::StandardButton(answer));
                    if (button)
                        button->click();
                    else
                        box->done(answer);
                },
                Qt::QueuedConnection);
        } else if (qobject_cast<QProgressDialog *>(modal)) {
            // Closed by its owner when the work is done.
        } else if (auto *dialog = qobject_cast<QDialog *>(modal)) {
            QMetaObject::invokeMethod(
                dialog,
                [dialog = QPointer<QDialog>(dialog)] {
                    if (dialog)
                        dialog->reject();
                },
                Qt::QueuedConnection);
        }
    }

    QTimer timer;
    QPointer<QWidget> last;
};
