#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

// Register values that arrive together (one batch from an interface thread, handled in one turn of
// the event loop) are applied inside one of these. Every value still reaches the models, the change
// logs and the plots one by one; a view that only shows a register's latest value may hold its
// work until the batch ends, so that a register changed several times in one batch is drawn once.
// Outside a batch such work runs at once. GUI thread only; batches may nest (the outermost ends).
// An event loop entered while a batch is open (a dialog) is outside it: what happens there is not
// held until the dialog closes.
class RegisterValueBatch
{
public:
    RegisterValueBatch();
    ~RegisterValueBatch();
    RegisterValueBatch(const RegisterValueBatch &) = delete;
    RegisterValueBatch &operator=(const RegisterValueBatch &) = delete;

    static bool isOpen();
    // Runs work when the outermost batch open in this event loop ends, at once when none is open.
    // Work whose context has gone by then is skipped.
    static void atEnd(QObject *context, std::function<void()> work);
};
