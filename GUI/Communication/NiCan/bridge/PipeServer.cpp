/*
 * Runs the exchange between the pipe client and the CAN side. createAndWait() must succeed first;
 * each poll() then reads the arrived records, checks that the client is still there and writes out
 * the frames waiting in rxQueue. Frames from the client collect in txQueue under txMutex until
 * takeTransmitFrame() fetches them, while control records are handled during reading. A false from
 * poll() means the exchange is over.
 */
#include "PipeServer.h"

#include "BridgeRecords.h"
#include "LogLine.h"

#include <string>

namespace {

void logError(const char *text, const PipeEndpoint &pipe)
{
    std::string line = text + std::to_string(pipe.errorCode);
    if (!pipe.errorText.empty())
        line += " (" + pipe.errorText + ")";
    logLine(line);
}

} // namespace

bool PipeServer::createAndWait(int timeoutMs)
{
    if (!pipe.create(PipeEndpoint::serverName())) {
        logError("CreateNamedPipeW failed: ", pipe);
        return false;
    }
    logLine("Pipe created, waiting for Qt client...");
    switch (pipe.waitForClient(timeoutMs)) {
    case PipeEndpoint::WaitResult::Connected:
        logLine("Qt client connected.");
        return true;
    case PipeEndpoint::WaitResult::TimedOut:
        logLine("No client connected within " + std::to_string(timeoutMs) + " ms.");
        break;
    case PipeEndpoint::WaitResult::Failed:
        logError("ConnectNamedPipe failed: ", pipe);
        break;
    }
    // Gives up the pipe name and handles at once instead of waiting for the destructor.
    pipe.close();
    return false;
}

// The reading phase: every whole record that has arrived, never waiting for more. False when
// the run must end.
bool PipeServer::readPending()
{
    std::size_t available = 0;
    bool known = pipe.available(available);
    // nextReadStep() judges a record by its first five bytes, so a shorter remainder stays in the
    // pipe for a later pass.
    while (known && available >= 5) {
        std::uint8_t head[5] = {};
        if (pipe.peek(head, sizeof head) < sizeof head)
            break;
        const auto step = BridgeRecord::nextReadStep(head, available);
        if (step == BridgeRecord::ReadStep::Wait)
            break;
        // Discards a single byte and looks again, so reading can find the next record start.
        if (step == BridgeRecord::ReadStep::DropByte) {
            std::uint8_t dropped;
            if (!pipe.read(&dropped, 1))
                break;
        } else if (step == BridgeRecord::ReadStep::Frame) {
            CanFrame frame{};
            if (pipe.read(&frame, sizeof frame)) {
                // The lock covers only the push, not the pipe read.
                std::lock_guard lock(txMutex);
                txQueue.push_back(frame);
            }
        } else {
            ControlRecord control{};
            if (!pipe.read(&control, sizeof control) || control.magic != BridgeRecord::magic)
                return false;
            if (control.command == BridgeRecord::commandPing) {
                const ControlRecord pong = BridgeRecord::makeControl(BridgeRecord::commandPong);
                std::size_t written = 0;
                pipe.write(&pong, sizeof pong, written);
            } else if (control.command == BridgeRecord::commandShutdown) {
                // The flag is never reset, so later poll() calls return false as well.
                shutdownRequested.exchange(true);
                return false;
            }
        }
        known = pipe.available(available);
    }
    return true;
}

bool PipeServer::poll()
{
    if (!pipe.isConnected())
        return false;
    if (!readPending() || shutdownRequested)
        return false;
    // Checked after reading, so whole records sent just before the client closed are still taken
    // in.
    if (pipe.clientGone()) {
        // Without this the bridge would hold the adapter until the next received frame.
        logLine("Qt client closed the pipe without a shutdown record.");
        return false;
    }
    // takeAll() hands over a separate batch, so the receive thread can keep queuing during a
    // blocking write.
    for (const CanFrame &frame : rxQueue.takeAll()) {
        if (!writeFrame(frame))
            return false;
    }
    return true;
}

bool PipeServer::writeFrame(const CanFrame &frame)
{
    std::size_t written = 0;
    if (!pipe.write(&frame, sizeof frame, written)) {
        logError("WriteFile failed: ", pipe);
        return false;
    }
    return written == sizeof frame;
}

void PipeServer::pushReceivedFrame(const CanFrame &frame)
{
    rxQueue.push(frame);
}

// Oldest first; frame is left untouched when the queue is empty.
bool PipeServer::takeTransmitFrame(CanFrame &frame)
{
    std::lock_guard lock(txMutex);
    if (txQueue.empty())
        return false;
    frame = txQueue.front();
    txQueue.pop_front();
    return true;
}
