/*
 * Lets a test set up the settings store, open the settings dialog on it and read the dialog back
 * the way a user sees it. A test points the store at an empty file, registers interfaces and
 * builds the dialog; the lookups then go from the dialog to a page, to its form, and to a field by
 * label text. Failed lookups of pages, fields and buttons give a null pointer, so a test can also
 * check that something is absent. Modal windows block the code that opens them, so their answerer
 * has to exist before the call that opens one.
 */
#pragma once

#include "CommunicationSettings.h"
#include "CommunicationSettingsDialog.h"
#include "SerialBusSettings.h"
#include "TestChildProcess.h"
#include "TestEnvironment.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>
#include <QtTest>

#include <functional>

// Shared machinery of the settings dialog tests: a fresh settings file per test, interfaces in
// the store, the form rows of a page by their label, and an answerer for modal windows.
namespace SettingsDialogTestKit {

inline CommunicationSettings *store()
{
    return CommunicationSettings::instance();
}

// A new, empty settings file; returns its path.
inline QString freshStore()
{
    // One counter for the whole process: the first call uses folder dialog-1, the next dialog-2,
    // so a store never starts on a file that an earlier test wrote.
    static int counter = 0;
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("dialog-%1").arg(++counter));
    const QString path = folder + QStringLiteral("/VLM Quaysight.ini");
    store()->resetForTests(path);
    return path;
}

// Registers an interface; `prepare` sets its stored fields before the first save.
inline SerialBusSettings *addInterface(const QString &id, const QString &prettyId, int type,
                                       bool present = true,
                                       const std::function<void(SerialBusSettings *)> &prepare = {})
{
    auto *s = new SerialBusSettings(id, prettyId, type);
    if (prepare)
        prepare(s);
    // Presence is set before the store gets the object, so an absent adapter is already absent
    // when it is registered. The returned pointer lets the test plug, unplug or connect it later.
    s->setPresent(present);
    store()->addSettings(s);
    return s;
}

inline QWidget *pageOf(const CommunicationSettingsDialog &dialog, const QString &objectName)
{
    return dialog.findChild<QWidget *>(objectName);
}

inline QFormLayout *formOf(QWidget *page)
{
    // Accepts a null page, so field() and shownRows() can be given the result of pageOf()
    // unchecked.
    return page ? page->findChild<QFormLayout *>() : nullptr;
}

inline QString labelText(QFormLayout *form, int row)
{
    QLayoutItem *item = form->itemAt(row, QFormLayout::LabelRole);
    // A row with no label, or with a label widget that is not a QLabel, reads as an empty string;
    // field() can therefore find such a row by an empty label.
    const auto *label = item ? qobject_cast<QLabel *>(item->widget()) : nullptr;
    return label ? label->text() : QString();
}

// The field of the row with that label text.
template<typename T = QWidget> T *field(QWidget *page, const QString &label)
{
    QFormLayout *form = formOf(page);
    if (!form)
        return nullptr;
    for (int row = 0; row < form->rowCount(); ++row) {
        // The comparison is exact, including the colon, and the first matching row decides: a
        // field of another type than T gives null and the search does not go on.
        if (labelText(form, row) != label)
            continue;
        QLayoutItem *item = form->itemAt(row, QFormLayout::FieldRole);
        return item ? qobject_cast<T *>(item->widget()) : nullptr;
    }
    return nullptr;
}

// Labels of the rows whose field is shown, in order; a row without a label counts as "".
inline QStringList shownRows(QWidget *page)
{
    QStringList rows;
    QFormLayout *form = formOf(page);
    for (int row = 0; form && row < form->rowCount(); ++row) {
        QLayoutItem *item = form->itemAt(row, QFormLayout::FieldRole);
        // isHidden() rather than !isVisible(): on a page that is not on screen no widget is
        // visible, while isHidden() still tells which rows were hidden on purpose.
        if (item && item->widget() && !item->widget()->isHidden())
            rows << labelText(form, row);
    }
    return rows;
}

inline QStringList comboTexts(const QComboBox *combo)
{
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i)
        texts << combo->itemText(i);
    return texts;
}

inline QPushButton *dialogButton(const CommunicationSettingsDialog &dialog,
                                 QDialogButtonBox::StandardButton which)
{
    auto *box = dialog.findChild<QDialogButtonBox *>();
    return box ? box->button(which) : nullptr;
}

inline QPushButton *restoreButton(const CommunicationSettingsDialog &dialog)
{
    auto *box = dialog.findChild<QDialogButtonBox *>();
    if (!box)
        return nullptr;
    for (QAbstractButton *b : box->buttons()) {
        // Found by its role, so neither its text nor its position in the box matters.
        if (box->buttonRole(b) == QDialogButtonBox::ResetRole)
            return qobject_cast<QPushButton *>(b);
    }
    return nullptr;
}

inline QListWidgetItem *itemWithKey(const CommunicationSettingsDialog &dialog, const QString &key)
{
    auto *list = dialog.findChild<QListWidget *>(QStringLiteral("interfaceList"));
    for (int row = 0; list && row < list->count(); ++row) {
        // The key in UserRole stays the same when the row's text changes, for example when
        // "(unplugged)" is added.
        if (list->item(row)->data(Qt::UserRole).toString() == key)
            return list->item(row);
    }
    return nullptr;
}

// Answers every modal window that opens while it lives: message boxes with `answer`, anything
// else (file dialogs) by rejecting it, after `onModal` has looked at it.
class ModalAnswerer : public QObject
{
public:
    struct Box
    {
        QString title;
        QString text;
        Qt::TextFormat textFormat = Qt::AutoText;
    };

    explicit ModalAnswerer(QMessageBox::StandardButton answer = QMessageBox::Ok)
        : answer(answer)
    {
        // A modal window's exec() runs its own event loop, in which this timer keeps firing; that
        // is how a window gets answered while the test is still stuck in the call that opened it.
        timer.setInterval(10);
        connect(&timer, &QTimer::timeout, this, [this] { poll(); });
        timer.start();
    }

    QMessageBox::StandardButton answer;
    std::function<void(QWidget *)> onModal;
    QList<Box> boxes;

private:
    void poll()
    {
        QWidget *modal = QApplication::activeModalWidget();
        // A window stays active for several ticks after it was handled; without this check its
        // text would be recorded and its answer sent again.
        if (!modal || modal == last)
            return;
        // The dialog under test may be modal itself and must stay open.
        if (qobject_cast<CommunicationSettingsDialog *>(modal))
            return;
        last = modal;
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            boxes << Box{box->windowTitle(), box->text(), box->textFormat()};
            QAbstractButton *button = box->button(answer);
            // A box that lacks the wanted button is closed by its escape button, or rejected if it
            // has none.
            if (!button)
                button = box->escapeButton();
            // Queued, so the click happens after poll() has returned. The guarded pointers cover a
            // button that is destroyed in between.
            QMetaObject::invokeMethod(
                box,
                [box = QPointer<QMessageBox>(box), button = QPointer<QAbstractButton>(button)] {
                    if (button)
                        button->click();
                    else if (box)
                        box->reject();
                },
                Qt::QueuedConnection);
            return;
        }
        if (onModal)
            onModal(modal);
        if (auto *dialog = qobject_cast<QDialog *>(modal))
            QMetaObject::invokeMethod(dialog, &QDialog::reject, Qt::QueuedConnection);
    }

    QTimer timer;
    // Becomes null when the window is destroyed, so a later window at the same address still
    // counts as new.
    QPointer<QWidget> last;
};

// Checks the settings file with Python's configparser: {"group": {"key": "text"}}.
inline bool checkIni(const QString &path, const QJsonObject &groups, QString *error)
{
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty()) {
        *error = QStringLiteral("python3 not found");
        return false;
    }
    QProcess proc;
    proc.start(
        python,
        {TestEnvironment::sourceFile(QStringLiteral("Communication/check_settings_ini.py")), path});
    if (!proc.waitForStarted()) {
        *error = QStringLiteral("python3 did not start");
        return false;
    }
    proc.write(QJsonDocument(groups).toJson());
    // Ends the script's standard input, so that a read up to its end can finish.
    proc.closeWriteChannel();
    if (!proc.waitForFinished(helperProcessWaitMs)) {
        *error = QStringLiteral("python3 did not finish");
        return false;
    }
    *error = QString::fromUtf8(proc.readAllStandardError());
    // The script's error output is handed over on success too; the exit code alone decides the
    // result.
    return proc.exitStatus() == QProcess::NormalExit && proc.exitCode() == 0;
}

} // namespace SettingsDialogTestKit

// A macro because QVERIFY2 returns from the function it stands in: here that is the test itself,
// while in a helper function the test would carry on.
#define CHECK_INI(path, groups)                                                                    \
    do {                                                                                           \
        QString iniError;                                                                          \
        QVERIFY2(SettingsDialogTestKit::checkIni(path, groups, &iniError), qPrintable(iniError));  \
    } while (false)
