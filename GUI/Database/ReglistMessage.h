#pragma once

#include <QString>

#include <atomic>
#include <functional>

class VarTreeModel;

// The Reglist readers report their errors in critical message boxes without a parent window.
// Tests and headless tools replace the box through the handler.

// A reader's message kept to be shown later: a read on a background thread shows no box. An
// empty title: nothing to show.
struct ReglistRefusal
{
    QString title;
    QString text;
};

using ReglistMessageHandler = std::function<void(const QString &title, const QString &text)>;

void showReglistError(const QString &title, const QString &text);
// Installs a handler (an empty one restores the message box) and returns the previous one.
ReglistMessageHandler setReglistMessageHandler(ReglistMessageHandler handler);

using ReglistParser = bool (*)(VarTreeModel *staging, const QString &filePath,
                               ReglistRefusal *refusal, const std::atomic_bool *cancel,
                               std::atomic_int *percent);
// A read on the calling thread: parses into a staging model, so that a refused file leaves the
// model as it was, shows the refusal, and on success gives the model the staging's content.
bool readReglistThrough(ReglistParser parse, VarTreeModel *model, const QString &filePath);
