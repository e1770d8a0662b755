#pragma once

// What the benchmarks of sources without end share: how much a source is fed at most, the body
// a source repeats, and the progress dialog a user would cancel.

#include <QApplication>
#include <QByteArray>
#include <QProgressDialog>
#include <QPushButton>

#include <functional>

namespace EndlessFeed {

// The most a source is fed before the benchmark gives up on the reader
// (QUAYSIGHT_BENCH_FEED_CAP_MIB, default 2048): a reader that never stops still lets the run end.
inline qint64 cap()
{
    const qint64 mib = qEnvironmentVariableIsSet("QUAYSIGHT_BENCH_FEED_CAP_MIB")
                           ? qEnvironmentVariable("QUAYSIGHT_BENCH_FEED_CAP_MIB").toLongLong()
                           : 2048;
    return mib << 20;
}

inline QByteArray repeated(const std::function<QByteArray(qint64)> &line, int count)
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes += line(i);
    return bytes;
}

// A progress dialog on screen, or none.
inline QProgressDialog *shownProgress()
{
    for (QWidget *widget : QApplication::allWidgets()) {
        if (auto *dialog = qobject_cast<QProgressDialog *>(widget); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

// Cancel as a user cancels: the dialog's button (its cancel() slot alone tells no one).
inline void clickCancel(QProgressDialog *dialog)
{
    if (auto *button = dialog->findChild<QPushButton *>())
        button->click();
}

} // namespace EndlessFeed
