/*
 * Works a script through as a chain of single-shot waits: advance() sends one step, notes the row
 * after it and starts the timer whose end leads back to advance(). When paced by the interface,
 * the chain goes on once the delay is over and the write is confirmed, whichever comes last. The
 * model is read afresh at each step, so edits made during a run count. A run that gets to its end
 * emits finished(); one ended by stop() does not.
 */
#include "CommandScriptPlayer.h"

#include <algorithm>

CommandScriptPlayer::CommandScriptPlayer(CommandScriptModel *model, quint8 ownAddress,
                                         QObject *parent)
    : QObject(parent)
    , model(model)
    , ownAddress(ownAddress)
{
    stepTimer.setSingleShot(true);
    // A coarse timer may fire early; a step must never follow the previous one too soon.
    stepTimer.setTimerType(Qt::PreciseTimer);
    connect(&stepTimer, &QTimer::timeout, this, &CommandScriptPlayer::onDelayElapsed);
    // A confirmation that never comes must not freeze the script.
    finalizeGuard.setSingleShot(true);
    connect(&finalizeGuard, &QTimer::timeout, this, &CommandScriptPlayer::releaseWait);
}

CommandScriptPlayer::~CommandScriptPlayer()
{
    stepTimer.stop();
}

int CommandScriptPlayer::nextEnabledRow(int from) const
{
    if (!model)
        return 0;
    const int n = model->rowCount();
    for (int i = std::max(from, 0); i < n; ++i) {
        if (model->rowAt(i).enabled)
            return i;
    }
    // The wrap takes in the row just before from, so a lone enabled step repeats: with four rows
    // and just row 1 enabled, nextEnabledRow(2) tries 2, 3, 0 and 1 and returns 1.
    if (loop && from > 0) {
        for (int i = 0; i < std::min(from, n); ++i) {
            if (model->rowAt(i).enabled)
                return i;
        }
    }
    return n;
}

void CommandScriptPlayer::start(bool loop)
{
    if (running || !model)
        return;
    this->loop = loop;
    // With no step enabled this is the row count, and advance() ends the run at once as finished.
    nextRow = nextEnabledRow(0);
    running = true;
    paused = false;
    model->setRunState(CommandScriptModel::Running);
    emit statusChanged(loop ? tr("Running (loop)\u2026") : tr("Running once\u2026"));
    advance();
}

void CommandScriptPlayer::advance()
{
    if (!running)
        return;
    stepTimer.stop();
    if (!model) {
        stop();
        return;
    }
    const int n = model->rowCount();
    int i = nextRow;
    // The step may have been disabled or removed during the wait: never send a disabled step.
    if (i >= 0 && i < n && !model->rowAt(i).enabled)
        i = nextEnabledRow(i);
    if (i < 0 || i >= n) {
        running = false;
        paused = false;
        model->setActiveRow(-1);
        model->setRunState(CommandScriptModel::Finished);
        emit finished();
        emit statusChanged(tr("Script complete \u2014 %1 steps executed.").arg(n));
        return;
    }

    // A copy, as receivers of the signals below may change the model before delayMs is read.
    const CommandScriptModel::Row step = model->rowAt(i);
    model->setActiveRow(i);
    emit stepStarted(i, step);
    const QString what = step.comment.isEmpty() ? QStringLiteral("0x%1 \u2192 reg 0x%2")
                                                      .arg(step.cmd, 2, 16, QLatin1Char('0'))
                                                      .arg(step.reg, 2, 16, QLatin1Char('0'))
                                                : step.comment;
    emit statusChanged(tr("Step %1/%2  \u2014  %3").arg(i + 1).arg(n).arg(what));

    Message msg;
    msg.payload.fill(0);
    msg.reserved = 0;
    msg.rxTimeTag = 0;
    msg.setValue32(step.value);
    msg.dest = step.address;
    msg.src = ownAddress;
    msg.len = 11;
    msg.cmd = step.cmd;
    msg.reg = step.reg;
    msg.crc = 0;
    msg.ext = false;
    msg.prio = 0;
    msg.msgId = 0;
    msg.formatForced = false;
    // Set before the frame goes out, so that a confirmation arriving during the emit itself is
    // matched.
    if (pacedByInterface) {
        awaitingFinalize = true;
        delayElapsed = false;
        awaitedNode = msg.dest;
        awaitedReg = msg.reg;
        finalizeGuard.start(finalizeWaitLimitMs);
    }
    emit sendFrame(msg);
    // A receiver may have stopped the run meanwhile.
    if (!running)
        return;

    // On the last row of a single run this is the row count, so the run finishes after that step's
    // delay, not right after sending.
    nextRow = nextEnabledRow(i + 1);
    // A delay of 5 ms becomes 20, one of 500 stays. While paused no timer is started, so each call
    // to advance() sends a single step.
    if (!paused)
        stepTimer.start(std::max(step.delayMs, minimumDelayMs));
}

void CommandScriptPlayer::onDelayElapsed()
{
    if (awaitingFinalize) {
        delayElapsed = true;
        return;
    }
    advance();
}

void CommandScriptPlayer::onWriteFinalized(uchar nodeId, uchar reg, bool ok)
{
    // A failed write releases the wait like a successful one.
    Q_UNUSED(ok);
    if (awaitingFinalize && nodeId == awaitedNode && reg == awaitedReg)
        releaseWait();
}

void CommandScriptPlayer::releaseWait()
{
    finalizeGuard.stop();
    // Worked out before the flags are cleared, and they are cleared before advance(), which sets
    // them anew for the next step. In a pause nothing is sent; resume() then finds no wait and
    // advances.
    const bool due = awaitingFinalize && delayElapsed;
    awaitingFinalize = false;
    delayElapsed = false;
    if (due && running && !paused)
        advance();
}

void CommandScriptPlayer::pause()
{
    if (!running || paused)
        return;
    stepTimer.stop();
    paused = true;
    emit statusChanged(tr("Paused at step %1.").arg(nextRow + 1));
}

void CommandScriptPlayer::resume()
{
    if (!running || !paused)
        return;
    paused = false;
    emit statusChanged(tr("Resuming\u2026"));
    // The previous step is still in the interface: go on once it has left.
    if (awaitingFinalize) {
        // Counts the delay as over, so that the confirmation alone, or the guard's time-out, sends
        // the next step.
        delayElapsed = true;
        return;
    }
    advance();
}

void CommandScriptPlayer::stop()
{
    stepTimer.stop();
    finalizeGuard.stop();
    awaitingFinalize = false;
    delayElapsed = false;
    running = false;
    paused = false;
    if (model) {
        model->setActiveRow(-1);
        model->setRunState(CommandScriptModel::Stopped);
    }
    emit statusChanged(tr("Stopped."));
}
