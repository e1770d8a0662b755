#pragma once

#include "BootTransport.h"
#include "FirmwareImage.h"
#include "ProgrammedBlock.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace FwLoader {

// The protocol session on one open interface: frame-level exchanges over its transport and
// every bootloader command, programming and verification routine built on them. Commands return
// one text for the log and never throw.
class BootProtocol
{
public:
    static constexpr quint8 hostAddress = 0x00;
    static constexpr quint8 nodeAddress = 0x1E;
    // CAN identifiers of requests to, and answers from, the node bootloader.
    static constexpr quint32 requestId = quint32(nodeAddress) << 5 | hostAddress;
    static constexpr quint32 answerId = quint32(hostAddress) << 5 | nodeAddress;

    static const QString invalidInputText;
    static const QString containerHeaderText;
    // The upload check's answer when the downhole unit did not come back: neither good nor bad.
    static const QString noLinkAfterUploadText;
    // The upload check's reading of the upload bit.
    static const QString uploadGoodText;
    static const QString uploadChecksumErrorText;

    // What a firmware file is checked against before anything is erased or sent.
    struct FileCheck
    {
        int fileFormat = 0;    // 1 Intel HEX, 2 container, 3 raw image
        int generation = 2;    // of the connected bootloader: 1 is the telemetry bootloader
        bool sendOnly = false; // the wireline upload
        FlashWindow window;    // the addresses programming may write
    };

    explicit BootProtocol(BootTransport *transport);
    ~BootProtocol();
    BootProtocol(const BootProtocol &) = delete;
    BootProtocol &operator=(const BootProtocol &) = delete;

    // --- Frame level ---
    int frameSerial(std::vector<uint8_t> &frame, int length);
    // echo, when given, is what the answer's data must start with: the part of the request the
    // node repeats.
    int transactSerial(std::vector<uint8_t> &frame, int length, std::vector<uint8_t> &answer,
                       int &answerLength, bool checkCommand, int retries, int waitTicks,
                       const std::vector<uint8_t> &echo = {});
    // The 2.x serial exchange with the answer chosen by answers, once the line has been quiet
    // for quietMs (none given: secondFrameMs2x).
    int transactSerialMatching(std::vector<uint8_t> &frame, int length,
                               std::vector<uint8_t> &answer, int &answerLength,
                               const BootTransport::AnswerTest &answers, int retries,
                               int waitTicks, int quietMs = -1);
    int sendSerial(const std::vector<uint8_t> &frame, int length);
    int transact1xFrame(const std::vector<uint8_t> &frame, int length,
                        std::vector<uint8_t> &answer, int &answerLength, int retries,
                        int timeoutMs);
    int collect(const QByteArray &request, std::vector<uint8_t> &answer, int retries);
    QString transmitErrorText() const;
    static quint16 appendCrc(std::vector<uint8_t> &frame, quint8 start, quint8 count, bool write);

    // --- Node bootloader 2.x commands ---
    QString connectBootloader(const QString &serialNumberText);
    QString readBootInfo(quint8 index, quint32 &value);
    QString readSerialNumber();
    QString readFlash(quint32 address, quint32 &value, bool wide);
    QString erase();
    QString erasePart(quint8 part);
    bool startApplication();
    QString scanNode(quint8 node, quint8 source);

    // --- Telemetry bootloader 1.x commands ---
    int connectTelemetry(QByteArray &answer);
    QString eraseTelemetry();
    bool startTelemetryApplication();

    // --- Telemetry via wireline: the topside modem's registers on the STATUS port ---
    QString setFwUploadMode(bool leave);
    QString resetDownhole();
    QString checkUploadResult();
    // Register 9 of the modem (retries 1): after a mode change it did not confirm, what mode it
    // is in. why, when given, receives what stood in the way when there is no value.
    int readModemControl(quint32 &value, QString *why = nullptr);
    // Register 9 read every modemPollIntervalMs until the mode bits agree (both set or both
    // clear) or limitMs have passed; value holds the last one read, why what stood in the way
    // of the last read without one.
    int waitForSettledMode(quint32 &value, int limitMs, QString *why = nullptr);
    static constexpr quint32 modemUploadModeBits = 0xC000;
    // What every wireline text ends with when the program did not see how the upload went.
    static const QString resultUnknownSuffix;
    // Whether the last soft reset found the upload bit clear just before it was requested: only
    // then does a set bit after the restart come from that restart.
    bool uploadBitClearBeforeReset = false;

    // --- Programming ---
    // Why the job's file cannot be programmed over this transport, or empty; run before erasing
    // so a bad file leaves the node untouched. The texts are those programming would return;
    // reason receives what is wrong with the file behind an invalid-input text.
    QString checkFirmwareFile(const FileCheck &check, QString *reason = nullptr) const;
    QString programHex2x(ProgrammedBlock table[blockTableSize]);
    QString programContainer2x(bool sendOnly, bool imageCrc);
    QString programBinary();
    QString programHex1x(ProgrammedBlock table[blockTableSize]);
    QString programContainer1x();
    QString sendCanBlock(const std::vector<uint8_t> &frame, int dataLength, int timeoutMs);
    // The text of the node's refusal of a program block heard since the last programming began,
    // whenever it came, or empty: until the verdict, such a refusal fails the update.
    QString blockRefusalText() const;
    static const QString blockRefused1xText;
    // With a verdict to follow in the same job, programming does not wait after the last block
    // for a late refusal: the verdict's reads listen meanwhile, and endLateRefusalLook, called
    // behind them, ends the look (waiting only for what is left of it) with the refusal heard.
    void setVerdictFollows(bool follows);
    QString endLateRefusalLook();

    // --- Verification ---
    QString verify2x(bool container, bool hex, bool rawImage,
                     const ProgrammedBlock table[blockTableSize]);
    QString checksumCan();
    QString verify1x(bool container, bool hex, const ProgrammedBlock table[blockTableSize]);

    // A 2.x request [node, host, 6 + data, command, data, CRC], in a vector with room for its
    // framed form.
    static std::vector<uint8_t> request2x(quint8 command, const std::vector<uint8_t> &data = {},
                                          quint8 destination = nodeAddress,
                                          quint8 source = hostAddress);
    // A 1.x request [SOH, command, data, CRC low, CRC high, EOT] with 0x01, 0x04 and 0x10
    // escaped; escapeCommand puts a DLE before the command byte whatever its value.
    static std::vector<uint8_t> request1x(quint8 command, const std::vector<uint8_t> &data = {},
                                          bool escapeCommand = false);
    // Time between the polls of the modem while it switches modes or waits for the downhole link.
    int modemPollIntervalMs = 100;

    BootTransport *transport = nullptr;
    QString firmwarePath;
    bool framed = false;
    bool canNodeViaWireline = false;
    quint8 expect0 = 0;
    quint8 expect1 = 0;
    quint8 expectCommand = 0;
    std::vector<uint8_t> reply;
    std::function<bool()> cancelCheck;
    std::function<void(int)> progress;

private:
    // What one read of a value brought: the frame it is read from, or why there is none.
    struct Reading
    {
        // Incomplete: the line brought something, but no whole answer.
        enum Kind { Answered, NoAnswer, NotSent, Unexpected, Conflicting, Busy, Incomplete };
        Kind kind = NoAnswer;
        QByteArray answer;
        quint32 value = 0;     // a register's, in the STATUS port dialogue
        QByteArray unexpected; // the bytes of the last window that answered nothing
        bool ok() const { return kind == Answered; }
    };
    // The answers of the request being read among frames the line brought (in the form
    // Reading::answer holds them); frames that answer other requests are left out.
    using AnswersIn = std::function<QList<QByteArray>(const QList<QByteArray> &frames)>;
    // The one rule for a value that decides something: the value counts once two reads bring the
    // same answer and nothing the line brought from the first request to the byte time-out
    // (quietMs) behind the second answer says otherwise, so that an old or doubled frame cannot
    // decide. Behind each read the line is let fall quiet for quietMs, and every answer of the
    // request heard meanwhile is weighed (answersIn). A first read whose value decides nothing
    // (decides says) stands alone: what it shows is asked again anyway. Reads that disagree or
    // bring no whole answer are asked again, agreeingReadsLimit in all, and then the value is
    // unknown (Conflicting, or Incomplete when no answer came whole); a node that stays silent
    // to the first read ends it.
    // Before the first read, and behind a read that cannot end the agreement, the line need
    // only fall quiet for betweenMs: what comes later is heard behind the next read.
    Reading agreedReading(int quietMs, int betweenMs, const std::function<Reading()> &read,
                          const AnswersIn &answersIn,
                          const std::function<bool(const Reading &)> &decides = {});
    struct Exchange
    {
        int serialRetries = 0;
        int waitTicks = 0;
        int canRetries = 0;
        int timeoutMs = 0;
        bool keepTrying = false;
    };
    // Sends a built request on either transport, once the line has been quiet, and waits for
    // the answer carrying answerCommand and, where the node repeats part of the request, echo
    // at the start of its data. data receives the answer bytes after the command; an answer with
    // fewer than minData of them counts as none.
    int exchange2x(std::vector<uint8_t> &frame, quint8 answerCommand, int minData,
                   const Exchange &how, std::vector<uint8_t> &data,
                   const std::vector<uint8_t> &echo = {});
    // The node's word on a block of the CAN-node-via-wireline transfer: the frame goes out once
    // the line has been quiet, and its answer (accepted or refused) is taken only once the line
    // has been quiet long enough to show a second frame; a refusal behind an acceptance is the
    // node's word. answer receives the deciding frame.
    int blockExchange(std::vector<uint8_t> &frame, int length, int waitTicks, QByteArray &answer);
    bool cancelled() const { return cancelCheck && cancelCheck(); }
    void reportProgress(qint64 percent);
    QString sendContainerBlock(std::vector<uint8_t> &frame, int count, bool sendOnly,
                               int &checksumErrors, int &missingAnswers);
    QString wirelineBlock(std::vector<uint8_t> &frame, int count, int &checksumErrors,
                          int &missingAnswers);
    QString sendImageCrc(quint16 imageCrc);
    // The job's Intel HEX file as lines without trailing empty ones, or the text it is refused with.
    QString readHexImage(QStringList &lines) const;
    // The texts a file's lines are refused with, or empty; reason as for checkFirmwareFile.
    static QString hexRefusal(const QStringList &lines, const FlashWindow &window,
                              QString *reason);
    static QString containerRefusal(const QStringList &lines, ContainerPath path,
                                    QString *reason);
    QString checksum2x();
    // The verify's text when the node's answers to what (a request) disagree or the line never
    // fell quiet to ask it: neither good nor bad.
    QString unknownVerdictText(const Reading &reading, const QString &what) const;
    // What one register dialogue on the STATUS port learned.
    using RegisterReply = Reading;
    // The values of answers to a read of register registerByte in what the STATUS port brought,
    // as 4 bytes, most significant first.
    static QList<QByteArray> registerAnswersIn(const QList<QByteArray> &chunks, quint8 registerByte);
    // Whether a value read decides something (a result, a mode, the end of a poll); none given:
    // every value does.
    using Decides = std::function<bool(quint32)>;
    // One register exchange on the STATUS port: the request and the frames that answer it within
    // its window; others are dropped and kept as unexpected. After an answer that decides, the
    // window stays open as long as the wait for any answer, so that the true answer behind an
    // old one is seen; after one that does not, only a short while.
    RegisterReply registerExchange(const QByteArray &request, int retries,
                                   const Decides &decides = {});
    // A read whose value decides counts once two reads agree (agreedReading).
    RegisterReply readRegister(quint8 reg, int retries, const Decides &decides = {});
    RegisterReply writeRegister(quint8 reg, quint32 value, int retries);
    // Clears the soft reset request in register 9, written whatever a read shows, from the value
    // read then or, when no read agrees, from known; false when no read-back shows it clear.
    bool clearSoftResetRequest(quint32 known);
    QString registerFailureText(const RegisterReply &reply) const;
    // Why a read brought no value, in a few words.
    static QString noValueCause(const RegisterReply &reply);
    // The upload check's answer when a read of what (a text) did not give a value it can trust.
    QString resultUnknownText(const RegisterReply &reply, const QString &what) const;
    // The 1.x exchange of a built request, judged by the texts every 1.x routine shares.
    QString exchange1xText(const std::vector<uint8_t> &frame, std::vector<uint8_t> &answer,
                           int &answerLength, int timeoutMs);
    // What answers a 1.x request: a whole frame of its command, long enough for what that
    // command answers, and not the request itself come back, unless its answer repeats it.
    BootTransport::AnswerTest answers1x(const QByteArray &requestBody);
    // One 1.x read whose answer a verdict is taken from.
    Reading read1x(const std::vector<uint8_t> &request);
    // Whether the 1.x line brings back what the program sends, as seen at the connect: then the
    // first copy of a request whose answer repeats it is its echo.
    bool lineEchoes1x = false;
    // The body of the last 1.x request: its echo is no frame of the node's.
    QByteArray lastRequest1x;
    // Whether the line has brought a frame from the node that answered nothing asked of it (a
    // second copy, an old or late answer): then a program block's answer too waits for the
    // quiet a second copy needs.
    bool lineRepeats = false;
    int blockQuietMs() const;
    // Lets the line fall quiet for quietMs and empties it, noting whether the node's frames came
    // meanwhile; frames, when given, receives what came.
    int letQuiet(int quietMs, QList<QByteArray> *frames = nullptr);
    // While a verdict is read, every frame any quiet empties, also the one before a request.
    QList<QByteArray> *verdictHeard = nullptr;
    // After the last block: the line let fall quiet for quietMs, and a refusal heard meanwhile,
    // or before, is the node's word on the image.
    QString lateRefusal(int quietMs);
    bool verdictFollows = false;
    // The quiet a look for a late refusal left to the verdict still asks for; 0: none left.
    int lateRefusalQuietMs = 0;
    // From the first block of a programming on, every frame the transport hears is weighed for a
    // refusal of a block (weighHeard); blockRefusal keeps the first.
    void beginBlocks(bool weigh);
    void weighHeard(const QByteArray &frame, bool early);
    bool weighingBlocks = false;
    QByteArray blockRefusal;
    // A serial program block in a run (transactInRun): 2.x, or the 1.x program request; the
    // empty text when the node took it.
    QString serialBlockInRun(std::vector<uint8_t> &frame, int length);
    QString telemetryBlock(const std::vector<uint8_t> &request);
};

} // namespace FwLoader
