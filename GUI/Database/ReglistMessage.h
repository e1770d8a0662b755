#pragma once

#include <QString>

#include <atomic>
#include <functional>

class QSaveFile;
class QTextStream;
class VarTreeModel;

// The Reglist readers report their errors in critical message boxes without a parent window.
// Tests and headless tools replace the box through the handler.

// A reader's message kept to be shown later: a read on a background thread shows no box. An
// empty title: nothing to show.
struct ReglistRefusal
{
    QString title;
    QString text;
    // "<file>: <why>" (permission, not found, too large, the line and what is wrong with it),
    // for the view's own box, which names the file and the cause too.
    QString cause;
};

// A refusal whose box says start, then the file and why; an empty title gives no box of the
// reader's own, only the cause for the view's.
ReglistRefusal reglistRefusal(const QString &title, const QString &start, const QString &path,
                              const QString &why);

using ReglistMessageHandler = std::function<void(const QString &title, const QString &text)>;

void showReglistError(const QString &title, const QString &text);
// Installs a handler (an empty one restores the message box) and returns the previous one.
ReglistMessageHandler setReglistMessageHandler(ReglistMessageHandler handler);

// Commits a Reglist written through out, unless it came out larger than maxBytes or refused (a
// reason the writer found): then the earlier file stays and *error says why.
bool commitReglistFile(QTextStream &out, QSaveFile &file, qint64 maxBytes, const QString &refused,
                       QString *error);

using ReglistParser = bool (*)(VarTreeModel *staging, const QString &filePath,
                               ReglistRefusal *refusal, const std::atomic_bool *cancel,
                               std::atomic_int *percent);
// A read on the calling thread: parses into a staging model, so that a refused file leaves the
// model as it was, shows the refusal, and on success gives the model the staging's content.
// *refused, when given, gets the refusal too.
bool readReglistThrough(ReglistParser parse, VarTreeModel *model, const QString &filePath,
                        ReglistRefusal *refused = nullptr);
