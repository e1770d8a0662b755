#pragma once

#include <QString>

#include <functional>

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
