/*
 * Checks firmware files given as lists of text lines, and splits container lines into the blocks
 * that are sent. Each check returns an empty string when it finds nothing wrong, or a text on the
 * first problem, mostly with its 1-based line number. On the Intel HEX path the structural check
 * runs first, because the later reading of counts, types and addresses relies on it. The container
 * path likewise tests the characters before it tries the split. Between records only a
 * HexBlockTracker keeps state, its base and entry, so it needs the records in file order.
 */
#include "FirmwareImage.h"

#include "BootCodec.h"

#include <stdexcept>
#include <utility>
#include <vector>

namespace FwLoader {

namespace {

// The ':' counts too, so a record carries at most 122 data bytes: 11 + 2 * 122 = 255 characters.
constexpr int longestLine = 255;
constexpr int longestBlockCharacters = 512;

} // namespace

QString checkIntelHex(const QStringList &lines)
{
    // From here last is the number of lines up to the final record, so the end record is expected
    // at last - 1. An empty line further up fails the ':' test.
    qsizetype last = lines.size();
    while (last > 0 && lines.at(last - 1).isEmpty())
        --last;
    if (last == 0)
        return QStringLiteral("no records");
    for (qsizetype n = 0; n < last; ++n) {
        const QString &line = lines.at(n);
        const QString where = QStringLiteral("line %1: ").arg(n + 1);
        if (!line.startsWith(u':'))
            return where + QStringLiteral("does not start with ':'");
        if (line.size() > longestLine)
            return where + QStringLiteral("too long");
        // The shortest record is ':' plus count, address, type and checksum: 1 + 2 + 4 + 2 + 2 =
        // 11 characters. The odd length also keeps the read of i + 1 below inside the line.
        if (line.size() < 11 || line.size() % 2 == 0)
            return where + QStringLiteral("not a whole record");
        quint8 sum = 0;
        for (qsizetype i = 1; i < line.size(); i += 2) {
            const int high = hexDigitValue(line.at(i));
            const int low = hexDigitValue(line.at(i + 1));
            if (high < 0 || low < 0)
                return where + QStringLiteral("not a hex digit");
            // The checksum byte is added as well, modulo 256, so an intact record comes to 0. For
            // :00000001FF that is 0x01 + 0xFF = 0x100, cut to 0.
            sum = quint8(sum + (high << 4 | low));
        }
        const int count = parseHex(line, 1, 2);
        const int type = parseHex(line, 7, 2);
        if (line.size() != 11 + 2 * count)
            return where + QStringLiteral("byte count does not match");
        if (sum != 0)
            return where + QStringLiteral("checksum error");
        if (type > 5)
            return where + QStringLiteral("unknown record type");
        if ((type == 2 || type == 4) && count != 2)
            return where + QStringLiteral("malformed address record");
        // This test and the next one together demand exactly one end record, in the last place.
        if (type == 1 && n != last - 1)
            return where + QStringLiteral("records after the end record");
        if (type != 1 && n == last - 1)
            return QStringLiteral("no end record");
    }
    return {};
}

void HexBlockTracker::record(const QString &line, ProgrammedBlock *table)
{
    const int type = parseHex(line, 7, 2);
    const quint32 offset = quint32(parseHex(line, 3, 4));
    const quint32 count = quint32(parseHex(line, 1, 2));
    if (type == 4) {
        base = extendedLinearAddress(line);
    } else if (type == 2) {
        if (line.size() < 13)
            throw std::out_of_range("CopyTo");
        base = quint32(parseHex(line, 9, 4)) * 16;
    }
    if (type != 0)
        return;
    const quint32 address = base + offset;
    ProgrammedBlock *current = &table[entry];
    // A zeroed entry 0 ends at address 0, so data starting at 0 goes into it, while a first run
    // elsewhere opens entry 1. After 0x10 bytes at 0x100, a record at 0x110 extends the run and
    // one at 0x120 starts another.
    if (current->address + current->length == address) {
        current->length += count;
    } else {
        if (++entry >= blockTableSize)
            throw std::out_of_range("block table");
        current = &table[entry];
        *current = ProgrammedBlock{address, count, 0};
    }
    for (quint32 i = 0; i < count; ++i)
        current->byteSum += quint32(parseHex(line, 9 + 2 * int(i), 2));
}

ContainerBlock nextContainerBlock(const QString &line, int start, int limit)
{
    ContainerBlock block;
    block.start = start;
    int position = start;
    int walked = 0;
    int high = -1;
    while (position < line.size()) {
        const QChar c = line.at(position);
        // walked counts ':' as well as digits. With limit 40, a ':' and 40 digits make 41, so the
        // next ':' ends the block and begins the following one. At the start walked is 0 and a ':'
        // is consumed, so callers that loop on end do advance.
        if (c == u':' && walked > limit)
            break;
        ++position;
        if (++walked >= longestBlockCharacters)
            throw std::out_of_range("block");
        if (c == u':')
            continue;
        const int digit = hexDigitValue(c);
        if (digit < 0)
            throw std::out_of_range("digit");
        // high survives a ':', so A and B on either side of one would join into 0xAB.
        // checkContainerPayload refuses such a line before it splits it.
        if (high < 0) {
            high = digit;
            continue;
        }
        block.bytes.push_back(quint8(high << 4 | digit));
        high = -1;
        if (int(block.bytes.size()) > maxBlockBytes)
            throw std::out_of_range("block");
    }
    if (high >= 0)
        throw std::out_of_range("digit");
    block.end = position;
    return block;
}

QString checkContainerPayload(const QStringList &lines, int limit)
{
    for (qsizetype n = 1; n < lines.size(); ++n) {
        const QString &line = lines.at(n);
        const QString where = QStringLiteral("line %1: ").arg(n + 1);
        int digits = 0;
        for (const QChar c : line) {
            if (c == u':') {
                if (digits % 2)
                    return where + QStringLiteral("half a byte before ':'");
                digits = 0;
            } else if (hexDigitValue(c) < 0) {
                return where + QStringLiteral("not a hex digit");
            } else {
                ++digits;
            }
        }
        if (digits % 2)
            return where + QStringLiteral("half a byte at the end");
        // The digits have passed by now, so an out_of_range here means too many characters or
        // bytes in one block.
        try {
            for (int at = 0; at < line.size();)
                at = nextContainerBlock(line, at, limit).end;
        } catch (const std::out_of_range &) {
            return where + QStringLiteral("block too long");
        }
    }
    return {};
}

QString containerPayloadProblem(const QStringList &lines, ContainerPath path)
{
    const int limit = path == ContainerPath::Wireline ? wirelineBlockLimit : containerBlockLimit;
    const QString problem = checkContainerPayload(lines, limit);
    if (!problem.isEmpty() || path != ContainerPath::Telemetry1x)
        return problem;
    // This needs no catch, as the pass above already split the same lines with the same limit. The
    // length counts ':' too: a ':' with 256 digits is 257 characters and refused, although its 128
    // bytes are within maxBlockBytes.
    for (qsizetype n = 1; n < lines.size(); ++n) {
        for (int at = 0; at < lines.at(n).size();) {
            const ContainerBlock block = nextContainerBlock(lines.at(n), at, limit);
            if (block.end - block.start >= container1xMaxCharacters)
                return QStringLiteral("line %1: block of %2 characters, the 1.x bootloader takes "
                                      "fewer than %3")
                    .arg(n + 1)
                    .arg(block.end - block.start)
                    .arg(container1xMaxCharacters);
            at = block.end;
        }
    }
    return {};
}

QString hexImageProblem(const QStringList &lines, const FlashWindow &window,
                        ProgrammedBlock *table)
{
    const QString structure = checkIntelHex(lines);
    if (!structure.isEmpty())
        return structure;
    std::vector<ProgrammedBlock> scratch(table ? 0 : blockTableSize);
    if (!table)
        table = scratch.data();
    HexBlockTracker tracker;
    // Every range written so far, [first, end), merged where they touch.
    std::vector<std::pair<quint64, quint64>> written;
    for (qsizetype n = 0; n < lines.size() && !lines.at(n).isEmpty(); ++n) {
        const QString &line = lines.at(n);
        const QString where = QStringLiteral("line %1: ").arg(n + 1);
        try {
            // Address records must reach the tracker too, since they move the base that the
            // following data records are placed by.
            tracker.record(line, table);
        } catch (const std::out_of_range &) {
            return where + QStringLiteral("more than %1 separate address runs")
                               .arg(blockTableSize - 1);
        }
        if (parseHex(line, 7, 2) != 0)
            continue;
        // 64 bits keep the end from wrapping at the top of the address space: 16 bytes at
        // 0xFFFFFFF8 end at 0x100000008, not at 8.
        const quint64 first = quint64(tracker.base) + quint64(parseHex(line, 3, 4));
        const quint64 end = first + quint64(parseHex(line, 1, 2));
        // An empty data record writes nothing, and at address 0 the end - 1 below would wrap.
        if (end == first)
            continue;
        if (first < window.lowest || end - 1 > window.highest)
            return where + QStringLiteral("data at 0x%1 lies outside the node's flash "
                                          "(0x%2 to 0x%3)")
                               .arg(first, 0, 16)
                               .arg(window.lowest, 0, 16)
                               .arg(window.highest, 0, 16);
        // The ranges are half open, so touching is no overlap: after [0x100, 0x110) a record at
        // 0x110 passes and one at 0x10F does not.
        for (const auto &[from, to] : written) {
            if (first < to && from < end)
                return where + QStringLiteral("data at 0x%1 overlaps data written before")
                                   .arg(first, 0, 16);
        }
        // Only the latest range grows, which keeps the list short for ascending files. Runs given
        // out of order stay separate and are still compared.
        if (!written.empty() && written.back().second == first)
            written.back().second = end;
        else
            written.emplace_back(first, end);
    }
    return {};
}

} // namespace FwLoader
