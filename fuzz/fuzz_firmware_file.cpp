// The firmware file checks: any file is judged without a crash, and a file the checks pass is one
// programming can walk to its end: the records of an Intel HEX image fit the block table, and the
// payload lines of a container split into blocks no longer than a frame carries.
#include "FuzzSupport.h"

#include "BootCodec.h"
#include "BootProtocol.h"
#include "FirmwareFileCheck.h"
#include "FirmwareImage.h"

#include <cstdint>
#include <stdexcept>

using namespace FwLoader;

namespace {

// A transport for the file checks alone: nothing is ever sent.
class NoTransport : public BootTransport
{
public:
    QString name() const override { return QStringLiteral("none"); }
    bool isCan() const override { return false; }
    void pause(int) override {}
};

void hexImage(const QStringList &lines)
{
    if (!hexImageProblem(lines).isEmpty())
        return;
    qsizetype last = lines.size();
    while (last > 0 && lines.at(last - 1).isEmpty())
        --last;
    ProgrammedBlock table[blockTableSize] = {};
    HexBlockTracker tracker;
    try {
        for (qsizetype n = 0; n < last; ++n)
            tracker.record(lines.at(n), table);
    } catch (const std::out_of_range &error) {
        FuzzSupport::fail("a checked Intel HEX image does not fit the block table",
                          QString::fromLatin1(error.what()));
    }
}

void container(const QStringList &lines, int limit)
{
    if (!checkContainerPayload(lines, limit).isEmpty())
        return;
    for (qsizetype n = 1; n < lines.size(); ++n) {
        const QString &line = lines.at(n);
        try {
            for (int at = 0; at < line.size();) {
                const ContainerBlock block = nextContainerBlock(line, at, limit);
                FUZZ_CHECK(block.end > at && int(block.bytes.size()) <= maxBlockBytes, line);
                at = block.end;
            }
        } catch (const std::out_of_range &error) {
            FuzzSupport::fail("a checked container line cannot be sent in blocks",
                              line + u'\n' + QString::fromLatin1(error.what()));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::startCore();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static NoTransport transport;
    for (const char *name : {"in.hex", "in.vlm", "in.bin"}) {
        const QString path = FuzzSupport::writeScratch(QString::fromLatin1(name), data, size);
        firmwareFileProblem(path);
        BootProtocol protocol(&transport);
        protocol.firmwarePath = path;
        const int format = name[4] == 'h' ? 1 : name[4] == 'v' ? 2 : 3;
        for (int generation : {1, 2}) {
            for (bool sendOnly : {false, true}) {
                BootProtocol::FileCheck check;
                check.fileFormat = format;
                check.generation = generation;
                check.sendOnly = sendOnly;
                QString reason;
                protocol.checkFirmwareFile(check, &reason);
            }
        }
    }
    bool opened = false;
    const QStringList lines =
        readFirmwareLines(FuzzSupport::scratchFolder() + QStringLiteral("/in.hex"), &opened);
    FUZZ_CHECK(opened, QString());
    hexImage(lines);
    container(lines, 200);
    container(lines, maxBlockBytes);
    for (ContainerPath path : {ContainerPath::Node2x, ContainerPath::Wireline,
                               ContainerPath::Telemetry1x})
        containerPayloadProblem(lines, path);
    return 0;
}
