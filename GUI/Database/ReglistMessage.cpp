/*
 * Brings Reglist failures to the user or the caller and keeps a failed read or write from
 * replacing what was there. A read fills a staging model that the real one adopts only on success,
 * and a write is committed or dropped whole. Messages go to one handler shared by the whole
 * process, or to a message box when none is set.
 */
#include "ReglistMessage.h"

#include "DatabaseLogging.h"
#include "SaveFileCommit.h"
#include "VarTreeModel.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QSaveFile>
#include <QTextStream>
#include <QtDebug>

namespace {

ReglistMessageHandler &currentHandler()
{
    static ReglistMessageHandler handler;
    return handler;
}

void showCriticalBox(const QString &title, const QString &text)
{
    // A message box needs a QApplication; under a plain QCoreApplication, or with none, the text
    // goes to the log.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
        qCWarning(lcDb).noquote() << "Reglist:" << title << "-" << text;
        return;
    }
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok);
    // Keeps markup characters in a file name or message from being read as rich text.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace

void showReglistError(const QString &title, const QString &text)
{
    const ReglistMessageHandler &handler = currentHandler();
    if (handler)
        handler(title, text);
    else
        showCriticalBox(title, text);
}

ReglistMessageHandler setReglistMessageHandler(ReglistMessageHandler handler)
{
    ReglistMessageHandler previous = std::move(currentHandler());
    currentHandler() = std::move(handler);
    return previous;
}

ReglistRefusal reglistRefusal(const QString &title, const QString &start, const QString &path,
                              const QString &why)
{
    ReglistRefusal refusal;
    refusal.title = title;
    refusal.cause = QDir::toNativeSeparators(path);
    if (!why.isEmpty())
        refusal.cause += QStringLiteral(": ") + why;
    if (!title.isEmpty())
        refusal.text = start.isEmpty() ? refusal.cause : start + u'\n' + refusal.cause;
    return refusal;
}

bool commitReglistFile(QTextStream &out, QSaveFile &file, qint64 maxBytes, const QString &refused,
                       QString *error)
{
    // Text still in the stream's buffer would be missing from file.size() below.
    out.flush();
    QString reason = refused;
    if (reason.isEmpty() && file.size() > maxBytes)
        reason = QStringLiteral("the file would be larger than the %1 MiB a Reglist may have.")
                     .arg(maxBytes >> 20);
    if (reason.isEmpty())
        return commitSaveFile(out, file, error);
    file.cancelWriting();
    file.commit(); // drops the temporary file; the earlier one stays
    if (error)
        *error = reason;
    return false;
}

bool readReglistThrough(ReglistParser parse, VarTreeModel *model, const QString &filePath,
                        ReglistRefusal *refused)
{
    if (!model)
        return false;
    VarTreeModel staging;
    staging.setKind(model->kind());
    ReglistRefusal refusal;
    if (!parse(&staging, filePath, &refusal, nullptr, nullptr)) {
        // An empty title means there is no box to show; the caller still gets the cause through
        // refused.
        if (!refusal.title.isEmpty())
            showReglistError(refusal.title, refusal.text);
        if (refused)
            *refused = refusal;
        return false;
    }
    model->adoptContents(staging);
    return true;
}
