#pragma once

#include "BootProtocol.h"
#include "LoaderTypes.h"
#include "ProgrammedBlock.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <memory>
#include <optional>

namespace FwLoader {

class CanBootTransport;
class SerialBootTransport;

// Carries out the Firmware Loader panel's jobs on a thread of its own, one at a time: holds the
// node's interface (and the modem's STATUS port), the protocol objects on them and what it
// learnt of the connected node. Talks to the panel only through its signals.
class FirmwareLoaderWorker : public QObject
{
    Q_OBJECT

public:
    explicit FirmwareLoaderWorker(QObject *parent = nullptr);
    ~FirmwareLoaderWorker() override;

    // The only entry point for jobs; called on the worker's thread with its own copy of job.
    void run(int operation, const Job &job);
    // Closes every port; held back until a running job has ended.
    void releaseAll();

    std::atomic<bool> cancelRequested{false};

signals:
    void statusMessage(const QString &text);
    void appendToLine(const QString &text);
    void progress(int percent);
    void stateChanged(const FwLoader::LoaderState &state);
    void protocolSwitched(FwLoader::Protocol protocol);
    void interfacesInUse(const QStringList &interfaceIds);

private:
    BootProtocol *mainProtocol(const Job &job, Protocol protocol, QString &error);
    BootProtocol *statusProtocol(const Job &job, QString &error);
    BootProtocol *bootProtocolFor(const Job &job);
    BootProtocol *statusBootProtocolFor(const Job &job);
    void resetSession(bool closeInterface);
    void closeMain();
    void closeStatus();
    void publishInterfacesInUse();
    void fillBootInfo();
    void deriveBootInfoFlags();
    QString queryHwInfoText(BootProtocol *protocol, quint32 *word = nullptr);
    QString queryFwInfoText(BootProtocol *protocol, quint32 *word = nullptr);
    std::optional<quint32> readInfoWord(BootProtocol *protocol, int entry, quint32 *word);
    void releaseNow();

    // Operations 2 to 12.
    void enterBootloader(const Job &job);
    bool connectWith(const Job &job, Protocol protocol, QString &text);
    bool connect2x(const Job &job, QString &text);
    bool connect1x(QString &text);
    bool erase(const Job &job);
    // With verdictFollows, a completed programming's text waits for the verify behind it, whose
    // reads listen for a late refusal of a block meanwhile (heldProgramText).
    void program(const Job &job, bool verdictFollows = false);
    void verify(const Job &job);
    // A programming the user cancelled: shown, and nothing to verify.
    void cancelProgramming();
    // Ends the look for a late refusal behind a held "Complete" and shows what the programming
    // came to; false when it did not complete (refused, or cancelled before the look ended).
    bool endHeldProgramming(BootProtocol *p, const QString &complete);
    void eraseProgramVerify(const Job &job);
    void startApplication(const Job &job);
    void scan(const Job &job);
    void readHwInfo(const Job &job);
    void readFwInfo(const Job &job);
    void readNodeAddress(const Job &job);
    void readBootInfo(const Job &job);
    void openListenWindow(bool open);
    // Why the job's file cannot be programmed on the connected node, or empty; reason gets
    // what is wrong with the file.
    QString fileRefusal(const Job &job, BootProtocol *p, QString &reason);
    void showReason(const QString &reason);
    // Switches the modem into (or out of) upload mode and sets fwUploadMode and connected to
    // what the modem then is in: read back when it did not confirm, and followed while it is
    // still switching. Returns the text to show; with show, what comes before the wait is shown
    // at once.
    QString switchUploadMode(BootProtocol *q, bool leave, bool show);
    // A wireline container the modem cannot take (text is the refusal) ends its upload mode.
    void endRefusedUpload(const Job &job, const QString &text);
    // Fills blockTable with every data run of the job's Intel HEX file; the invalid-input text
    // with reason when the file is no image.
    QString fileBlockTable(const Job &job, QString &reason);
    bool isCanActive() const;

    void logUpdate(const Job &job, const QString &result, const QString &details);
    // The last verify could not tell whether the update took (the downhole unit did not come
    // back, never took the soft reset, or the modem's answers were missing or disagreed):
    // recorded with unknownResultText, neither as verified nor as failed.
    bool verifyOutcomeUnknown() const;
    static const QString unknownResultText;
    // A wireline verify's answer when the soft reset did not complete: the upload bit then is no
    // word of the unit on this upload.
    static const QString resetIncompleteText;
    // A wireline verify's answer when the upload bit was already set before the soft reset.
    static const QString uploadBitNotClearText;

    std::unique_ptr<SerialBootTransport> serialTransport;
    std::unique_ptr<CanBootTransport> canTransport;
    std::unique_ptr<BootProtocol> mainBootProtocol;
    BootTransport *activeTransport = nullptr;
    QString mainInterfaceId;
    std::unique_ptr<SerialBootTransport> statusTransport;
    std::unique_ptr<BootProtocol> statusBootProtocol;
    QString statusInterfaceId;
    bool jobRunning = false;
    int lastProgress = -1;
    LoaderState state;
    Protocol activeProtocol = Node2x;
    bool bootloaderVer9 = false;
    int programmed = 0;
    // A programming's "Complete", shown only once the look for a late refusal has ended.
    QString heldProgramText;
    // The file of the wireline upload that completed and has no verdict yet.
    QString uploadedFile;
    QString bootloaderText;
    QString hwInfoText;
    QString serialNumberText;
    QString fwInfoText;
    QString lastStepText;
    std::array<quint32, 32> bootInfo{};
    std::array<ProgrammedBlock, blockTableSize> blockTable{};
    // The bit rate the CAN transport was opened with.
    int canBitRate = 0;
    bool releasePending = false;
    // The running job erased or programmed the node's flash.
    bool flashTouched = false;
};

} // namespace FwLoader
