#include "BackgroundLoad.h"

#include <QCoreApplication>
#include <QProgressDialog>
#include <QTimer>

BackgroundLoad::BackgroundLoad(QObject *owner, QWidget *dialogParent, const QString &title,
                               const QString &text)
    : QObject(owner)
    , control(std::make_shared<Control>())
{
    dialog = new QProgressDialog(text, tr("Cancel"), 0, 100, dialogParent);
    dialog->setWindowTitle(title);
    // Not modal: setValue would turn the event loop inside the poll below.
    dialog->setWindowModality(Qt::NonModal);
    dialog->setMinimumDuration(500);
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->setValue(0);
    connect(dialog, &QProgressDialog::canceled, this, [this] {
        if (cancelled)
            return;
        cancel();
        emit cancelledByUser();
    });
    // Shutdown waits for background threads a few seconds only.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &BackgroundLoad::cancel);

    auto *poll = new QTimer(this);
    poll->setInterval(100);
    connect(poll, &QTimer::timeout, this, [this] {
        if (dialog && !cancelled)
            dialog->setValue(control->percent.load(std::memory_order_relaxed));
    });
    poll->start();
}

BackgroundLoad::~BackgroundLoad()
{
    // The thread finishes on its own; it need not read on for no one.
    control->cancel = true;
    delete dialog;
}

void BackgroundLoad::closeDialog()
{
    // Hidden at once: the outcome may open a message box, whose own event loop would keep a
    // dialog only marked for deletion over it. Reset first, or its timer would show it again
    // after the minimum duration.
    if (dialog) {
        dialog->reset();
        dialog->hide();
        dialog->deleteLater();
    }
    dialog = nullptr;
}

void BackgroundLoad::cancel()
{
    if (cancelled)
        return;
    cancelled = true;
    control->cancel = true;
    closeDialog();
    deleteLater();
}
