#pragma once

#include "BackgroundThreads.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <memory>
#include <type_traits>
#include <utility>

class QProgressDialog;
class QWidget;

// Reads a file on a background thread, so that a large one does not hold the window: a progress
// dialog, shown once the read takes longer than half a second, offers to cancel it. The outcome
// comes back on the GUI thread, never after the owner is gone or the read was cancelled; then
// the load deletes itself.
class BackgroundLoad : public QObject
{
    Q_OBJECT

public:
    // Read by the work: it stops early once cancel is set, and reports how far it got.
    struct Control
    {
        std::atomic_bool cancel{false};
        std::atomic_int percent{0};
    };

    // work(Control &) runs on its own thread and must not touch GUI objects; done(result)
    // runs on the owner's thread. title: the command the user chose; dialogParent: the window
    // the user waits in (none: a window of its own).
    template<typename Work, typename Done>
    static BackgroundLoad *start(QObject *owner, QWidget *dialogParent, const QString &title,
                                 const QString &text, Work work, Done done)
    {
        using Result = std::invoke_result_t<Work &, Control &>;
        auto *load = new BackgroundLoad(owner, dialogParent, title, text);
        runInBackground(
            load,
            [work = std::move(work), control = load->control]() mutable { return work(*control); },
            [load, done = std::move(done)](Result result) mutable {
                load->closeDialog();
                load->deleteLater();
                if (!load->cancelled)
                    done(std::move(result));
            });
        return load;
    }
    ~BackgroundLoad() override;

    QProgressDialog *progressDialog() const { return dialog; }

public slots:
    // Nothing more comes of the load; the owner hears of it through cancelledByUser.
    void cancel();

signals:
    void cancelledByUser();

private:
    BackgroundLoad(QObject *owner, QWidget *dialogParent, const QString &title,
                   const QString &text);
    void closeDialog();

    std::shared_ptr<Control> control;
    QPointer<QProgressDialog> dialog;
    bool cancelled = false;
};
