#pragma once

#include "ProgrammedBlock.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

// Reading and checking of the firmware files: Intel HEX records and their block table, and the
// blocks of a container's payload lines. Bounds violations throw std::out_of_range.
namespace FwLoader {

// Longest block a 2.x program-block frame can carry (its length byte counts 6 more).
constexpr int maxBlockBytes = 249;
// A container block runs to the first ':' after this many of its characters; 40 on the
// wireline upload.
constexpr int containerBlockLimit = 200;
constexpr int wirelineBlockLimit = 40;
// The telemetry bootloader 1.x takes container blocks of fewer characters than this.
constexpr int container1xMaxCharacters = 256;

// The ways a container's payload goes to a node, each with its own block rules.
enum class ContainerPath { Node2x, Wireline, Telemetry1x };

// The addresses programming may write, both ends included.
struct FlashWindow
{
    quint32 lowest = 0;
    quint32 highest = 0xFFFFFFFF;
};

// Why the lines are no complete Intel HEX image, or empty when they are: every line a record
// (':', an even number of hex digits, its byte count, its checksum, type 00 to 05) and an end
// record last; empty lines may only trail.
QString checkIntelHex(const QStringList &lines);

// The block table's view of the addresses of an Intel HEX file, record by record.
struct HexBlockTracker
{
    quint32 base = 0;
    int entry = 0;

    // Enters one record into table: type 04 and 02 set the base (upper 16 bits, segment x 16),
    // a data record extends the entry in use or starts the next one.
    void record(const QString &line, ProgrammedBlock *table);
};

// One block of a container payload line: characters [start, end) and the bytes they carry.
struct ContainerBlock
{
    int start = 0;
    int end = 0;
    std::vector<uint8_t> bytes;
};

// The next block of line from start: it runs to the first ':' met after more than limit
// characters of the block, or to the end of the line.
ContainerBlock nextContainerBlock(const QString &line, int start, int limit);

// Why the container's payload (lines 1 on) cannot be sent in blocks of limit, or empty: only
// ':'-separated groups of whole hex pairs, no block over maxBlockBytes.
QString checkContainerPayload(const QStringList &lines, int limit);

// Why the container's payload cannot be sent on path, or empty: the one check of the loader and
// of the firmware catalogue.
QString containerPayloadProblem(const QStringList &lines, ContainerPath path);

// Why the lines are no Intel HEX image that programming can write whole, or empty: the record
// structure (checkIntelHex), no more separate address runs than the block table holds, every
// data byte inside window and none of them written twice. A given table (blockTableSize zeroed
// entries) receives the runs of the whole file as programming records them.
QString hexImageProblem(const QStringList &lines, const FlashWindow &window = {},
                        ProgrammedBlock *table = nullptr);

} // namespace FwLoader
