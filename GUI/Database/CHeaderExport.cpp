#include "CHeaderExport.h"

#include "ExportText.h"
#include "SaveFileCommit.h"
#include "VarTreeModel.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLocale>
#include <QMap>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>

#include <algorithm>
#include <functional>

namespace {

// The firmware's register bank: slots 0x00 to 0xFF of 16 bits.
constexpr quint32 BankSlots = 0x100;
constexpr int ListColumn = 50;
constexpr int ConfigColumn = 60;
const QString Indent = QStringLiteral("      ");

QString pad(const QString &text, int width)
{
    return text.leftJustified(std::max(width, 0));
}

QString hh(quint32 n)
{
    return QString::number(n, 16).toUpper().rightJustified(2, u'0');
}

bool isAsciiLetterOrDigit(QChar c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9');
}

// Reglist texts inside C comments: nothing may end the comment early, start a nested one, or
// splice the next line into a line comment.
QString commentText(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(u'\r', u' ');
    text.replace(u'\n', u' ');
    text.replace(u'\\', u'/');
    text.replace(QLatin1String("*/"), QLatin1String("* /"));
    text.replace(QLatin1String("/*"), QLatin1String("/ *"));
    return text;
}

QString defineName(const QString &name)
{
    QString result = name.toUpper();
    for (QChar &c : result) {
        if (!((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_'))
            c = u'_';
    }
    return result;
}

QStringList nameParts(const QString &name)
{
    QStringList parts;
    QString part;
    for (const QChar c : name) {
        if (isAsciiLetterOrDigit(c)) {
            part += c;
        } else if (!part.isEmpty()) {
            parts.append(part);
            part.clear();
        }
    }
    if (!part.isEmpty())
        parts.append(part);
    return parts;
}

QString withDigitGuard(const QString &name)
{
    return !name.isEmpty() && name.front().isDigit() ? u'_' + name : name;
}

QString configName(const QString &name)
{
    return withDigitGuard(nameParts(name).join(u'_').toUpper());
}

QString memberName(const QString &name)
{
    const QStringList parts = nameParts(name);
    QString result;
    for (qsizetype k = 0; k < parts.size(); ++k) {
        const QString lower = parts[k].toLower();
        result += k == 0 ? lower : lower.front().toUpper() + lower.mid(1);
    }
    return withDigitGuard(result);
}

QString initials(const QString &name)
{
    QString result;
    const QStringList words = name.split(u' ', Qt::SkipEmptyParts);
    for (const QString &word : words) {
        for (const QChar c : word) {
            if (c.isLetter() || c.isDigit()) {
                result += c.toUpper();
                break;
            }
        }
    }
    return result.isEmpty() ? QStringLiteral("X") : result;
}

QString optionName(const QString &name)
{
    QString upper = name.toUpper();
    QString result;
    for (QChar c : upper) {
        if (c == u' ' || c == u'-')
            c = u'_';
        if ((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_')
            result += c;
    }
    return result;
}

// An integer in C notation: 0x hexadecimal, 0b binary, a leading 0 octal, otherwise decimal.
bool readCInteger(const QString &text, qint64 *value)
{
    QString digits = text.trimmed();
    bool negative = false;
    if (digits.startsWith(u'-') || digits.startsWith(u'+')) {
        negative = digits.front() == u'-';
        digits.remove(0, 1);
    }
    int base = 10;
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        base = 16;
        digits.remove(0, 2);
    } else if (digits.startsWith(QLatin1String("0b"), Qt::CaseInsensitive)) {
        base = 2;
        digits.remove(0, 2);
    } else if (digits.size() > 1 && digits.front() == u'0') {
        base = 8;
        digits.remove(0, 1);
    }
    if (digits.isEmpty())
        return false;
    for (const QChar c : digits) {
        const char16_t u = c.unicode();
        const int digit = u >= u'0' && u <= u'9'   ? u - u'0'
                          : u >= u'a' && u <= u'f' ? u - u'a' + 10
                          : u >= u'A' && u <= u'F' ? u - u'A' + 10
                                                   : base;
        if (digit >= base)
            return false;
    }
    bool ok = false;
    const quint64 magnitude = digits.toULongLong(&ok, base);
    if (!ok)
        return false;
    *value = negative ? -static_cast<qint64>(magnitude) : static_cast<qint64>(magnitude);
    return true;
}

bool readHexAddress(const QString &text, quint32 *address)
{
    QString digits = text.trimmed();
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        digits.remove(0, 2);
    bool ok = false;
    const uint value = digits.toUInt(&ok, 16);
    if (!ok || value >= 0x10000)
        return false;
    *address = value;
    return true;
}

QString bannerRule()
{
    return QStringLiteral("// ") + QString(83, u'*');
}

QStringList banner(const QDateTime &now)
{
    return {bannerRule(),
            QStringLiteral("// This file was auto-generated based on the associated "
                           "register-file (.json or .txt)."),
            QStringLiteral("// Created by VLM Quaysight on ") +
                QLocale(QLocale::English).toString(now, QStringLiteral("dd. MMM yyyy, HH:mm")) +
                QStringLiteral(". Do not edit manually."),
            bannerRule(), QString()};
}

QString guardName(const QString &path)
{
    return configName(QFileInfo(path).completeBaseName()) + QStringLiteral("_H");
}

const QStringList FixedPropertyLines = [] {
    QStringList lines = {QStringLiteral("#ifndef REGISTER_PROPERTY_MASK"),
                         QStringLiteral("#define REGISTER_PROPERTY_MASK"),
                         QStringLiteral("#define REG_PROP_RAM 0x0000"),
                         QStringLiteral("#define REG_PROP_SIZE32_MASK 0x0001"),
                         QStringLiteral("#define REG_PROP_NV_MASK 0x0002"),
                         QStringLiteral("#define REG_SN_MASK 0x0004"),
                         QStringLiteral("#define REG_KEYREQ_MASK 0x0008"),
                         QStringLiteral("#define REG_READ_ONLY_MASK 0x0010"),
                         QStringLiteral("#define REG_WP_SHIFT 8"),
                         QStringLiteral("#define REG_WP_MASK 0x0F00")};
    for (int k = 0; k < 16; ++k)
        lines.append(QStringLiteral("#define REG_WP_SHIFT") + QString::number(k) +
                     QStringLiteral("_MASK 0x0") + QString::number(k, 16).toUpper() +
                     QStringLiteral("00"));
    lines.append(QStringLiteral("#endif"));
    return lines;
}();

const QSet<QString> CKeywords = {
    QStringLiteral("auto"),     QStringLiteral("break"),    QStringLiteral("case"),
    QStringLiteral("char"),     QStringLiteral("const"),    QStringLiteral("continue"),
    QStringLiteral("default"),  QStringLiteral("do"),       QStringLiteral("double"),
    QStringLiteral("else"),     QStringLiteral("enum"),     QStringLiteral("extern"),
    QStringLiteral("float"),    QStringLiteral("for"),      QStringLiteral("goto"),
    QStringLiteral("if"),       QStringLiteral("inline"),   QStringLiteral("int"),
    QStringLiteral("long"),     QStringLiteral("register"), QStringLiteral("restrict"),
    QStringLiteral("return"),   QStringLiteral("short"),    QStringLiteral("signed"),
    QStringLiteral("sizeof"),   QStringLiteral("static"),   QStringLiteral("struct"),
    QStringLiteral("switch"),   QStringLiteral("typedef"),  QStringLiteral("union"),
    QStringLiteral("unsigned"), QStringLiteral("void"),     QStringLiteral("volatile"),
    QStringLiteral("while")};

// One register as the header sees it, with the names and numbers derived from its record.
struct Register
{
    const RegisterRecord *record = nullptr;
    bool written = false; // has an ADDRESS, so it takes a slot of the bank
    quint32 address = 0;
    bool addressReads = false;
    bool upper32 = false; // "SIZE32" ignoring case
    bool exact32 = false; // "SIZE32" as written
    QString define;
    QString config;
    QString member;
    QString initials;
    QString addressComment;

    QString owner() const
    {
        return QStringLiteral("register \"%1\" (%2)")
            .arg(record->NAME(), record->ADDRESS().trimmed().isEmpty()
                                     ? QStringLiteral("no address")
                                     : record->ADDRESS());
    }
    bool hasMask() const { return !record->MASK().trimmed().isEmpty(); }
    bool hasMaskDefine() const { return hasMask() || !record->maskOptions().isEmpty(); }
    QString bitMaskName(const MaskOption &option) const
    {
        return QStringLiteral("BM_") + initials + u'_' + optionName(option.NAME);
    }
};

QString optionValue(const MaskOption &option, bool *reads = nullptr)
{
    qint64 value = 0;
    const bool ok = readCInteger(option.BITMASK, &value);
    if (reads)
        *reads = ok;
    return QStringLiteral("0x") + QString::number(static_cast<quint32>(ok ? value : 0), 16)
                                      .toUpper()
                                      .rightJustified(8, u'0');
}

QString optionComment(const MaskOption &option)
{
    if (option.ENUM.isEmpty())
        return QString();
    QStringList entries;
    for (auto it = option.ENUM.cbegin(); it != option.ENUM.cend(); ++it)
        entries.append(QString::number(it.key()) + u':' + it->TXT);
    return QStringLiteral("  /*OPT ") + commentText(entries.join(u',')) + QStringLiteral("*/");
}

class HeaderWriter
{
public:
    HeaderWriter(const VarTreeModel &model, const QString &headerPath, const QString &configPath,
                 const QDateTime &now);

    QString headerText() const;
    QString configText() const;
    QStringList headerProblems() const;
    QStringList configProblems() const;

private:
    using Fill = std::function<void(quint32 first, quint32 last)>;
    using Put = std::function<void(const Register &reg, quint32 slot, bool lastEntry)>;

    // Walks the written registers over the bank, filling every free slot; a register takes
    // `step` slots. lastEntry tells that nothing follows the register's entry in the list.
    void walkBank(const std::function<quint32(const Register &)> &step, const Fill &fill,
                  const Put &put) const;

    void addressBlock(QStringList &lines) const;
    void maskBlock(QStringList &lines) const;
    void structBlock(QStringList &lines) const;
    void defaultsBlock(QStringList &lines) const;
    void propertyBlock(QStringList &lines) const;
    void writeMaskBlock(QStringList &lines) const;

    void checkConfigNames(QMap<QString, QStringList> &macros) const;

    QList<Register> registers;
    QList<Register> written;
    int nameWidth = 0;
    QString guard;
    QString configGuard;
    QString configFileName;
    QStringList bannerLines;
};

HeaderWriter::HeaderWriter(const VarTreeModel &model, const QString &headerPath,
                           const QString &configPath, const QDateTime &now)
    : guard(guardName(headerPath))
    , configGuard(guardName(configPath))
    , configFileName(QFileInfo(configPath).fileName())
    , bannerLines(banner(now))
{
    for (const auto &entry : model.records()) {
        const RegisterRecord &record = entry.second;
        Register reg;
        reg.record = &record;
        reg.written = !record.ADDRESS().trimmed().isEmpty();
        reg.addressReads = readHexAddress(record.ADDRESS(), &reg.address);
        reg.upper32 = record.PROPERTY().toUpper().contains(QLatin1String("SIZE32"));
        reg.exact32 = record.PROPERTY().contains(QLatin1String("SIZE32"));
        reg.define = defineName(record.NAME());
        reg.config = reg.written ? configName(record.NAME()) : QString();
        reg.member = memberName(record.NAME());
        reg.initials = initials(record.NAME());
        reg.addressComment = commentText(record.ADDRESS());
        registers.append(reg);
        if (reg.written) {
            written.append(reg);
            nameWidth = std::max(nameWidth, int(reg.define.size()) + 5);
        }
    }
}

void HeaderWriter::walkBank(const std::function<quint32(const Register &)> &step, const Fill &fill,
                            const Put &put) const
{
    quint32 slot = 0;
    for (qsizetype k = 0; k < written.size(); ++k) {
        const Register &reg = written[k];
        if (reg.address > slot) {
            fill(slot, reg.address - 1);
            slot = reg.address;
        }
        const quint32 next = slot + step(reg);
        put(reg, slot, k == written.size() - 1 && next >= BankSlots);
        slot = next;
    }
    if (slot < BankSlots)
        fill(slot, BankSlots - 1);
}

quint32 wideStep(const Register &reg)
{
    return reg.upper32 ? 2 : 1;
}

quint32 singleStep(const Register &)
{
    return 1;
}

// The list entry of a register, with the comma that separates it from the next entry. The entry
// of the last slot goes without one, but never when further entries follow (registers past the
// bank), which would not compile.
QString listEntry(const QString &value, bool lastSlot, bool lastEntry)
{
    return lastSlot && lastEntry ? value : value + u',';
}

void HeaderWriter::addressBlock(QStringList &lines) const
{
    lines << QStringLiteral("// REGISTER ADDRESS SPACE")
          << pad(QStringLiteral("#define REG_REGISTER_BANK_SIZE"), nameWidth) +
                 QStringLiteral("    256")
          << QStringLiteral("// REGISTER ADDRESS DEFINES");
    walkBank(
        wideStep,
        [&](quint32 first, quint32 last) {
            for (quint32 n = first; n <= last; ++n)
                lines << QStringLiteral("//#define REG_") +
                             pad(QStringLiteral("RESERVED"), nameWidth - 2) +
                             QStringLiteral("    0X") + hh(n);
        },
        [&](const Register &reg, quint32 slot, bool) {
            // The firmware reads the value as C: a Reglist address is hexadecimal with or
            // without "0x", so it always gets the prefix.
            const QString value =
                reg.addressReads ? QStringLiteral("0x") + hh(reg.address) : reg.addressComment;
            lines << QStringLiteral("#define REG_") +
                         pad(reg.define + QStringLiteral("_ADDR"), nameWidth) +
                         QStringLiteral("    ") + value;
            if (reg.upper32)
                lines << QStringLiteral("#define REG_") +
                             pad(reg.define + QStringLiteral("_ADDR_H"), nameWidth) +
                             QStringLiteral("    0X") + hh(slot + 1);
        });
}

void HeaderWriter::maskBlock(QStringList &lines) const
{
    lines << QStringLiteral("// REGISTER MASK DEFINES");
    for (const Register &reg : registers) {
        const QList<MaskOption> &options = reg.record->maskOptions();
        const QString addressNote =
            QStringLiteral("/*ADDR ") + reg.addressComment + QStringLiteral("*/");
        if (options.isEmpty()) {
            if (!reg.hasMask())
                continue;
            const QString full = QStringLiteral("BM_") + reg.define + QStringLiteral("_FULL");
            lines << QStringLiteral("#define ") + full + QStringLiteral("    ") +
                         (reg.exact32 ? QStringLiteral("0xFFFFFFFF") : QStringLiteral("0xFFFF"))
                  << QStringLiteral("#define REG_") + reg.define + QStringLiteral("_MASK ") +
                         QStringLiteral("    (") + full + QStringLiteral(")    ") +
                         QStringLiteral("  ") + addressNote;
        } else if (options.size() == 1) {
            const MaskOption &option = options.front();
            const QString name = reg.bitMaskName(option);
            const QString value = optionValue(option);
            const QString maskName = QStringLiteral("REG_") + reg.define + QStringLiteral("_MASK ");
            const QString reference = u'(' + name + u')';
            const int w1 = int(std::max(name.size(), maskName.size()));
            const int w2 = int(std::max(value.size(), reference.size()));
            lines << QStringLiteral("#define ") + pad(name, w1) + QStringLiteral("    ") +
                         pad(value, w2) + QStringLiteral("    ") + optionComment(option)
                  << QStringLiteral("#define ") + pad(maskName, w1) + QStringLiteral("    ") +
                         pad(reference, w2) + QStringLiteral("    ") + QStringLiteral("  ") +
                         addressNote
                  << QString();
        } else {
            int longest = 0;
            for (const MaskOption &option : options)
                longest = std::max(longest, int(reg.bitMaskName(option).size()));
            for (const MaskOption &option : options)
                lines << QStringLiteral("#define ") + pad(reg.bitMaskName(option), longest) +
                             QStringLiteral("    ") + optionValue(option) + QStringLiteral("    ") +
                             optionComment(option);
            const QString head =
                QStringLiteral("#define REG_") + reg.define + QStringLiteral("_MASK (");
            const int width = std::max(int(head.size()), longest);
            lines << pad(head, width + 9) + QStringLiteral("    ") + addressNote +
                         QStringLiteral(" \\");
            for (qsizetype k = 0; k < options.size(); ++k)
                lines << QString(8, u' ') + pad(reg.bitMaskName(options[k]), width) +
                             QStringLiteral("    ") +
                             (k + 1 < options.size() ? QStringLiteral(" | \\")
                                                     : QStringLiteral("   \\"));
            lines << QStringLiteral(" ) ") << QString();
        }
    }
}

void HeaderWriter::structBlock(QStringList &lines) const
{
    lines << QStringLiteral("// REGISTER BANK VARIABLE TYPE DEFINE")
          << QStringLiteral("typedef struct _register_t") << QStringLiteral("{");
    walkBank(
        wideStep,
        [&](quint32 first, quint32 last) {
            for (quint32 group = first; group <= last; group += 8) {
                const quint32 end = std::min(group + 7, last);
                QStringList names;
                for (quint32 n = group; n <= end; ++n)
                    names << u'r' + QString::number(n, 16).rightJustified(2, u'0');
                lines << pad(QStringLiteral("uint16_t"), 10) + u' ' +
                             pad(names.join(u',') + u';', ListColumn) + QStringLiteral("  // 0x") +
                             hh(group) +
                             (end > group ? QStringLiteral("-0x") + hh(end) : QString());
            }
        },
        [&](const Register &reg, quint32 slot, bool) {
            const QString &format = reg.record->FORMAT();
            const bool isUnsigned = format.isEmpty() || format.contains(QLatin1String("UINT")) ||
                                    format.contains(QLatin1String("HEX")) || format.contains(u'Q');
            const QString type =
                QString(isUnsigned ? QStringLiteral("u") : QString()) +
                (reg.exact32 ? QStringLiteral("int32_t") : QStringLiteral("int16_t"));
            lines << pad(type, 10) + u' ' + pad(reg.member + u';', ListColumn) +
                         QStringLiteral("  // ") + reg.addressComment +
                         (reg.upper32 ? QStringLiteral("-0x") + hh(slot + 1) : QString());
        });
    lines << QStringLiteral("} register_t;");
}

void HeaderWriter::defaultsBlock(QStringList &lines) const
{
    lines << QStringLiteral("// NV REGISTER DEFAULTS")
          << QStringLiteral("#define NV_REGISTER_DEFAULTS {\\");
    walkBank(
        wideStep,
        [&](quint32 first, quint32 last) {
            for (quint32 n = first; n <= last; ++n)
                lines << Indent + pad(QStringLiteral("0x0000,"), ListColumn) +
                             QStringLiteral("  /*0x") + hh(n) + QStringLiteral("*/\\");
        },
        [&](const Register &reg, quint32 slot, bool lastEntry) {
            const QString name = QStringLiteral("CONFIG_") + reg.config;
            if (reg.upper32)
                lines << Indent + pad(listEntry(name, slot == 254, lastEntry), ListColumn) +
                             QStringLiteral("  /*") + reg.addressComment + QStringLiteral("-0x") +
                             hh(slot + 1) + QStringLiteral("*/\\");
            else
                lines << Indent + pad(listEntry(name, slot == 255, lastEntry), ListColumn) +
                             QStringLiteral("  /*") + reg.addressComment + QStringLiteral("*/\\");
        });
    lines << QStringLiteral("}");
}

QString propertyExpression(const QString &property)
{
    QStringList parts;
    if (property.contains(QLatin1String("NV")))
        parts << QStringLiteral("(REG_PROP_NV_MASK)");
    else if (property.contains(QLatin1String("RO")))
        parts << QStringLiteral("(REG_READ_ONLY_MASK)");
    else
        parts << QStringLiteral("(REG_PROP_RAM)");
    if (property.contains(QLatin1String("SIZE32")))
        parts << QStringLiteral("(REG_PROP_SIZE32_MASK)");
    if (property.contains(QLatin1String("KEY")))
        parts << QStringLiteral("(REG_KEYREQ_MASK)");
    return parts.join(QLatin1String(" | "));
}

QString propertyTags(const RegisterRecord &record)
{
    QString tags = record.GROUP() + QStringLiteral("[FORMAT:") + record.FORMAT() + u']';
    if (!record.PLOT().isEmpty())
        tags += QStringLiteral("[PLOT:") + record.PLOT() + u']';
    if (!record.UNIT().isEmpty())
        tags += QStringLiteral(" [UNIT:") + record.UNIT() + u']';
    return commentText(tags);
}

void HeaderWriter::propertyBlock(QStringList &lines) const
{
    lines << QStringLiteral("// REGISTER PROPERTY MASKS") << FixedPropertyLines << QString()
          << QStringLiteral("#define NV_PROPERTY_DEFAULTS {\\");
    walkBank(
        singleStep,
        [&](quint32 first, quint32 last) {
            for (quint32 n = first; n <= last; ++n)
                lines << Indent + pad(QStringLiteral("0xFFFF,"), ListColumn) +
                             QStringLiteral("  /*0x") + hh(n) + QStringLiteral(", RES*/\\");
        },
        [&](const Register &reg, quint32 slot, bool lastEntry) {
            lines << Indent +
                         pad(listEntry(propertyExpression(reg.record->PROPERTY()), slot == 255,
                                       lastEntry),
                             ListColumn) +
                         QStringLiteral("  /*") + reg.addressComment + QStringLiteral(", ") +
                         pad(reg.define, nameWidth) + u' ' + propertyTags(*reg.record) +
                         QStringLiteral("*/\\");
        });
    lines << QStringLiteral("}");
}

void HeaderWriter::writeMaskBlock(QStringList &lines) const
{
    lines << QStringLiteral("// REGISTER WRITE MASKS")
          << QStringLiteral("#define NV_WRMASK_DEFAULTS {\\");
    walkBank(
        wideStep,
        [&](quint32 first, quint32 last) {
            for (quint32 n = first; n <= last; ++n)
                lines << Indent + pad(QStringLiteral("0x0000,"), ListColumn) +
                             QStringLiteral("  /*0x") + hh(n) + QStringLiteral(", RES*/\\");
        },
        [&](const Register &reg, quint32 slot, bool lastEntry) {
            const QString mask = reg.hasMaskDefine() ? QStringLiteral("(REG_") + reg.define +
                                                           QStringLiteral("_MASK)")
                                                     : QStringLiteral("0x0000");
            if (reg.upper32)
                lines << Indent + pad(listEntry(mask, slot == 254, lastEntry), ListColumn) +
                             QStringLiteral("  /*") + reg.addressComment + QStringLiteral("-0x") +
                             hh(slot + 1) + QStringLiteral(", ") + pad(reg.define, nameWidth - 5) +
                             QStringLiteral("*/\\");
            else
                lines << Indent + pad(listEntry(mask, slot == 255, lastEntry), ListColumn) +
                             QStringLiteral("  /*") + reg.addressComment + QStringLiteral(", ") +
                             pad(reg.define, nameWidth) + QStringLiteral("*/\\");
        });
    lines << QStringLiteral("}");
}

QString HeaderWriter::headerText() const
{
    QStringList lines = bannerLines;
    lines << QStringLiteral("#ifndef ") + guard << QStringLiteral("#define ") + guard << QString();
    lines << QStringLiteral("#include \"") + configFileName + u'"'
          << QStringLiteral("#include \"stdint.h\"") << QString();

    const auto block = [&](const QString &title, void (HeaderWriter::*body)(QStringList &) const) {
        lines << QStringLiteral("// <editor-fold desc=\"") + title + QStringLiteral("\">");
        (this->*body)(lines);
        lines << QStringLiteral("// </editor-fold>") << QString();
    };
    block(QStringLiteral("REGISTERS (0x10) WRITE COMMAND, (0x20) READ COMMAND"),
          &HeaderWriter::addressBlock);
    block(QStringLiteral("REGISTER MASK DEFINES"), &HeaderWriter::maskBlock);
    block(QStringLiteral("REGISTER BANK VARIABLE TYPE DEFINE"), &HeaderWriter::structBlock);
    block(QStringLiteral("NV REGISTER DEFAULTS"), &HeaderWriter::defaultsBlock);
    block(QStringLiteral("REGISTER PROPERTY MASKS"), &HeaderWriter::propertyBlock);
    block(QStringLiteral("REGISTER WRITE MASKS"), &HeaderWriter::writeMaskBlock);

    lines << QStringLiteral("#endif // ") + guard;
    return lines.join(u'\n') + u'\n';
}

QString HeaderWriter::configText() const
{
    QStringList lines = bannerLines;
    lines << QStringLiteral("#ifndef ") + configGuard << QStringLiteral("#define ") + configGuard
          << QString() << QString();
    for (const Register &reg : registers) {
        const QString name = QStringLiteral("CONFIG_") + reg.config;
        const QString value = reg.record->defaultValue.toString();
        // A name as long as the column would run into its value.
        lines << QStringLiteral("#define ") +
                     (name.size() >= ConfigColumn ? name + u' ' : pad(name, ConfigColumn)) +
                     (value.isEmpty() ? QStringLiteral("0") : value);
    }
    lines << QString() << QString() << QStringLiteral("#endif // ") + configGuard;
    return lines.join(u'\n') + u'\n';
}

void addOwner(QMap<QString, QStringList> &names, const QString &name, const QString &owner)
{
    names[name].append(owner);
}

QStringList duplicates(const QMap<QString, QStringList> &names, const QString &kind)
{
    QStringList problems;
    for (auto it = names.cbegin(); it != names.cend(); ++it) {
        if (it->size() > 1)
            problems << QStringLiteral("%1 %2 is defined %3 times, by %4.")
                            .arg(kind, it.key(), QString::number(it->size()),
                                 it->join(QLatin1String(", ")));
    }
    return problems;
}

void HeaderWriter::checkConfigNames(QMap<QString, QStringList> &macros) const
{
    addOwner(macros, configGuard, QStringLiteral("the include guard of ") + configFileName);
    for (const Register &reg : registers)
        addOwner(macros, QStringLiteral("CONFIG_") + reg.config, reg.owner());
}

QStringList HeaderWriter::configProblems() const
{
    QMap<QString, QStringList> macros;
    checkConfigNames(macros);
    return duplicates(macros, QStringLiteral("Macro"));
}

QStringList HeaderWriter::headerProblems() const
{
    QStringList problems;
    QMap<QString, QStringList> macros;
    QMap<QString, QStringList> members;

    const QString fixed = QStringLiteral("the header's own definitions");
    addOwner(macros, guard, QStringLiteral("the include guard"));
    for (const QString &name :
         {QStringLiteral("REG_REGISTER_BANK_SIZE"), QStringLiteral("NV_REGISTER_DEFAULTS"),
          QStringLiteral("NV_PROPERTY_DEFAULTS"), QStringLiteral("NV_WRMASK_DEFAULTS")})
        addOwner(macros, name, fixed);
    static const QRegularExpression definedName(QStringLiteral("^#define (\\w+)"));
    for (const QString &line : FixedPropertyLines) {
        const QRegularExpressionMatch match = definedName.match(line);
        if (match.hasMatch())
            addOwner(macros, match.captured(1), fixed);
    }
    checkConfigNames(macros);

    for (const Register &reg : registers) {
        for (const MaskOption &option : reg.record->maskOptions()) {
            addOwner(macros, reg.bitMaskName(option), reg.owner());
            bool reads = false;
            optionValue(option, &reads);
            if (!reads)
                problems << QStringLiteral("The bit mask \"%1\" of %2, option \"%3\", is not a "
                                           "number; it is written as 0x00000000.")
                                .arg(option.BITMASK, reg.owner(), option.NAME);
        }
        if (reg.record->maskOptions().isEmpty() && reg.hasMask())
            addOwner(macros, QStringLiteral("BM_") + reg.define + QStringLiteral("_FULL"),
                     reg.owner());
        if (reg.hasMaskDefine())
            addOwner(macros, QStringLiteral("REG_") + reg.define + QStringLiteral("_MASK"),
                     reg.owner());
    }

    static const QRegularExpression integer(
        QStringLiteral("^[+-]?(0[xX][0-9a-fA-F]+|0[bB][01]+|[0-9]+)[uUlL]*$"));
    quint32 slot = 0;
    const Register *previous = nullptr;
    for (const Register &reg : written) {
        addOwner(macros, QStringLiteral("REG_") + reg.define + QStringLiteral("_ADDR"),
                 reg.owner());
        if (reg.upper32)
            addOwner(macros, QStringLiteral("REG_") + reg.define + QStringLiteral("_ADDR_H"),
                     reg.owner());
        addOwner(members, reg.member, reg.owner());

        if (!reg.addressReads)
            problems << QStringLiteral("The address of %1 is not a hexadecimal number below "
                                       "0x10000; it is written as it stands.")
                            .arg(reg.owner());
        if (reg.member.isEmpty())
            problems << QStringLiteral("The name of %1 gives no member name in register_t.")
                            .arg(reg.owner());
        else if (CKeywords.contains(reg.member))
            problems << QStringLiteral("The member name %1 of %2 is a C keyword.")
                            .arg(reg.member, reg.owner());
        const QString value = reg.record->defaultValue.toString().trimmed();
        if (!value.isEmpty() && !integer.match(value).hasMatch())
            problems << QStringLiteral("The default \"%1\" of %2 is not an integer constant.")
                            .arg(reg.record->defaultValue.toString(), reg.owner());

        if (reg.address < slot && previous)
            problems << QStringLiteral("%1 lies in a slot of the 32-bit %2; the lists place it at "
                                       "slot 0x%3.")
                            .arg(reg.owner(), previous->owner(), hh(slot));
        slot = std::max(slot, reg.address);
        // A 32-bit member wants 4-byte alignment: at an odd 16-bit slot the compiler pads it and
        // every later member of register_t no longer overlays its register.
        if (reg.exact32 && (slot & 1u))
            problems << QStringLiteral("%1 is a 32-bit member at the odd slot 0x%2: the compiler "
                                       "pads register_t before it, so it and every later member "
                                       "miss their registers.")
                            .arg(reg.owner(), hh(slot));
        const quint32 next = slot + wideStep(reg);
        if (next > BankSlots)
            problems << QStringLiteral("%1 lies outside the register bank (0x00 to 0xFF).")
                            .arg(reg.owner());
        slot = next;
        previous = &reg;
    }

    // Free slots of the structure are named rNN.
    slot = 0;
    walkBank(
        wideStep,
        [&](quint32 first, quint32 last) {
            for (quint32 n = first; n <= last; ++n)
                addOwner(members, u'r' + QString::number(n, 16).rightJustified(2, u'0'),
                         QStringLiteral("the reserved slot 0x") + hh(n));
        },
        [](const Register &, quint32, bool) {});
    members.remove(QString());

    problems << duplicates(macros, QStringLiteral("Macro"))
             << duplicates(members, QStringLiteral("Member of register_t"));
    return problems;
}

QString cannotWrite(const QSaveFile &file, const QString &reason = QString())
{
    return QStringLiteral("Could not write %1: %2")
        .arg(file.fileName(), reason.isEmpty() ? file.errorString() : reason);
}

void note(QStringList *warnings, const QStringList &lines)
{
    if (warnings)
        warnings->append(lines);
}

} // namespace

QString configHeaderPath(const QString &headerPath)
{
    const QFileInfo info(headerPath);
    return info.path() + u'/' + info.completeBaseName() + QStringLiteral("Config.") + info.suffix();
}

bool generateHeader(const QString &path, const VarTreeModel *model, QStringList *warnings)
{
    if (!model)
        return false;

    QSaveFile header(path);
    if (!header.open(QIODevice::WriteOnly)) {
        note(warnings, {cannotWrite(header)});
        return false;
    }

    const QString configPath = configHeaderPath(path);
    const HeaderWriter writer(*model, path, configPath, QDateTime::currentDateTime());
    note(warnings, writer.headerProblems());

    // The header includes its companion: neither file is replaced unless both were written.
    QSaveFile config(configPath);
    if (!config.open(QIODevice::WriteOnly) || !writeExportText(config, writer.configText())) {
        note(warnings, {cannotWrite(config)});
        header.cancelWriting();
        return false;
    }
    if (!writeExportText(header, writer.headerText())) {
        note(warnings, {cannotWrite(header)});
        config.cancelWriting();
        return false;
    }
    // Both reach the disk before either replaces its file.
    QString reason;
    if (!header.flush() || header.error() != QFileDevice::NoError) {
        note(warnings, {cannotWrite(header)});
        header.cancelWriting();
        config.cancelWriting();
        return false;
    }
    if (!commitSaveFile(config, &reason)) {
        note(warnings, {cannotWrite(config, reason)});
        header.cancelWriting();
        return false;
    }
    if (!commitSaveFile(header, &reason)) {
        note(warnings, {cannotWrite(header, reason)});
        return false;
    }
    return true;
}

bool generateConfigHeader(const QString &path, const VarTreeModel *model, QStringList *warnings)
{
    if (!model)
        return false;

    QSaveFile config(path);
    if (!config.open(QIODevice::WriteOnly)) {
        note(warnings, {cannotWrite(config)});
        return false;
    }
    const HeaderWriter writer(*model, QString(), path, QDateTime::currentDateTime());
    note(warnings, writer.configProblems());
    QString reason;
    if (!writeExportText(config, writer.configText()) || !commitSaveFile(config, &reason)) {
        note(warnings, {cannotWrite(config, reason)});
        return false;
    }
    return true;
}
