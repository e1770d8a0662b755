#include "ReglistMessage.h"

#include "DatabaseLogging.h"
#include "VarTreeModel.h"

#include <QApplication>
#include <QMessageBox>
#include <QtDebug>

namespace {

ReglistMessageHandler &currentHandler()
{
    static ReglistMessageHandler handler;
    return handler;
}

void showCriticalBox(const QString &title, const QString &text)
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
        qCWarning(lcDb).noquote() << "Reglist:" << title << "-" << text;
        return;
    }
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok);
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

bool readReglistThrough(ReglistParser parse, VarTreeModel *model, const QString &filePath)
{
    if (!model)
        return false;
    VarTreeModel staging;
    staging.setKind(model->kind());
    ReglistRefusal refusal;
    if (!parse(&staging, filePath, &refusal, nullptr, nullptr)) {
        if (!refusal.title.isEmpty())
            showReglistError(refusal.title, refusal.text);
        return false;
    }
    model->adoptContents(staging);
    return true;
}
