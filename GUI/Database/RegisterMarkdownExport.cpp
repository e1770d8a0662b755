/*
 * Writes the register reference as Markdown and builds the links inside it. writeRegisterMarkdown
 * collects the document in memory and passes it to saveExportText; for each record, writeRegister
 * emits an anchor, a field table, the description and, through writeMaskOption, the bit fields.
 * Description texts run through linkRefs, which turns references into links. Links and sections
 * meet because both take their target from registerAnchor, so a change to its rule reaches both
 * sides at once.
 */
#include "RegisterMarkdownExport.h"

#include "ExportText.h"
#include "VarTreeModel.h"

#include <QRegularExpression>
#include <QTextStream>

#include <bit>

namespace {

const QString FieldHeader = QStringLiteral("| Field                                    | Value |");
const QString FieldRule = QStringLiteral("|------------------------------------------|------------"
                                         "-------------------------------------------------------"
                                         "------|");

QString fieldRow(const QString &label, const QString &value)
{
    // Padding only lines up the raw text; a label longer than 41 characters is kept whole and
    // pushes its row wider.
    return QStringLiteral("| ") + label.leftJustified(41) + QStringLiteral("| ") + value +
           QStringLiteral(" |");
}

// Anchors go into an HTML attribute; the link side needs no escaping.
QString attributeText(QString text)
{
    // Ampersands are replaced first so that those of the entities added below are not escaped
    // again.
    text.replace(u'&', QLatin1String("&amp;"));
    text.replace(u'<', QLatin1String("&lt;"));
    text.replace(u'>', QLatin1String("&gt;"));
    text.replace(u'"', QLatin1String("&quot;"));
    return text;
}

QString maskHeading(const MaskOption &option)
{
    bool ok = false;
    // Base 0 lets the prefix decide, so 0x10 is read as 16 and plain 10 as ten. Text that is no
    // number is shown unchanged in the heading, with a dash for the range.
    const quint32 mask = option.BITMASK.toUInt(&ok, 0);
    const QString maskText =
        ok ? QStringLiteral("0x") + QString::number(mask, 16).toUpper() : option.BITMASK;
    QString range;
    // A zero mask has no lowest or highest bit: the counts below would give 32 and -1, so it gets
    // the dash as well.
    if (!ok || mask == 0) {
        range = QString(QChar(0x2014));
    } else {
        const int low = std::countr_zero(mask);
        // For 0xF0, low is 4 and high is 31 - 24 = 7, giving "Bit 7:4". Only the outermost set
        // bits count, so a mask with gaps such as 0x5 reads "Bit 2:0".
        const int high = 31 - std::countl_zero(mask);
        range = low == high ? QStringLiteral("Bit %1").arg(low)
                            : QStringLiteral("Bit %1:%2").arg(high).arg(low);
    }
    return QStringLiteral("#### ") + option.NAME + QStringLiteral(" (") + range +
           QStringLiteral(", Mask `") + maskText + QStringLiteral("`)");
}

void writeMaskOption(QTextStream &out, const MaskOption &option)
{
    out << maskHeading(option) << "\n\n";

    // One entry with a description gives the whole table a third column. This must be known before
    // the header is written, since header and rows need the same number of cells.
    bool described = false;
    for (const EnumEntry &entry : option.ENUM) {
        if (!entry.DOC.trimmed().isEmpty()) {
            described = true;
            break;
        }
    }
    if (described)
        out << "| Value | Text | Description |\n|-------|------|-------------|\n";
    else
        out << "| Value | Text |\n|-------|------|\n";
    for (auto it = option.ENUM.cbegin(); it != option.ENUM.cend(); ++it) {
        out << "| " << QString::number(it.key()) << " | " << it->TXT;
        if (described)
            out << " | " << linkRefs(it->DOC);
        out << " |\n";
    }

    if (!option.DOC.isEmpty())
        out << "\n" << linkRefs(option.DOC) << "\n\n";
    out << "\n";
}

void writeRegister(QTextStream &out, const RegisterRecord &record)
{
    // Renderers derive heading ids by rules of their own; an explicit anchor keeps the links of
    // linkRefs working in every one of them.
    out << "<a id=\""
        << attributeText(registerAnchor(record.NAME().trimmed(), record.ADDRESS().trimmed()))
        << "\"></a>\n";
    out << "## " << record.NAME() << " (" << record.ADDRESS() << ")\n\n";

    out << FieldHeader << "\n" << FieldRule << "\n";
    out << fieldRow(QStringLiteral("**Name**"), record.NAME()) << "\n";
    out << fieldRow(QStringLiteral("**Parameter identifier**"), u'`' + record.ADDRESS() + u'`')
        << "\n";
    out << fieldRow(QStringLiteral("**Data Type**"), u'`' + record.FORMAT() + u'`') << "\n";
    out << fieldRow(QStringLiteral("**Access**"), record.PROPERTY()) << "\n";

    out << "### Description\n\n";
    if (record.DOC().isEmpty())
        out << "_No description available._\n\n";
    else
        out << linkRefs(record.DOC()) << "\n\n";

    if (!record.maskOptions().isEmpty()) {
        out << "### Bitmask Layout\n\n### Bitmask Details\n\n";
        for (const MaskOption &option : record.maskOptions())
            writeMaskOption(out, option);
    }

    out << "\n---\n\n";
}

} // namespace

// Lower-cases both parts and turns whitespace and underscores of the name into hyphens: Max_Speed
// at 0x1A becomes max-speed-0x1a. Nothing is trimmed here, so callers pass trimmed text; a stray
// space would become an extra hyphen and break the link.
QString registerAnchor(const QString &name, const QString &address)
{
    QString anchor = name.toLower();
    for (QChar &c : anchor) {
        if (c.isSpace() || c == u'_')
            c = u'-';
    }
    return anchor + u'-' + address.toLower();
}

QString linkRefs(const QString &text)
{
    // The name runs up to the first comma and the address up to the closing parenthesis, so a name
    // containing a comma is cut there. Both captures can carry trailing spaces, hence the trimming
    // below.
    static const QRegularExpression reference(
        QStringLiteral(R"(@REF\s*\(\s*([^,]+)\s*,\s*([^)]+)\s*\))"));

    QString result;
    qsizetype done = 0;
    QRegularExpressionMatchIterator matches = reference.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        const QString name = match.captured(1).trimmed();
        const QString address = match.captured(2).trimmed();
        // done marks the end of the previous match, so the text between references is copied
        // unchanged; without any match, the whole text comes back as it was.
        result += text.mid(done, match.capturedStart() - done);
        result += u'[' + name + QStringLiteral(" (") + address + QStringLiteral(")](#") +
                  registerAnchor(name, address) + u')';
        done = match.capturedEnd();
    }
    result += text.mid(done);
    return result;
}

bool writeRegisterMarkdown(const VarTreeModel *model, const QString &filePath, QString *error)
{
    if (!model)
        return false;

    QString document;
    QTextStream out(&document);
    out << "# Register Description\n\n"
        << "This section lists the descriptions of all the available parameters / registers.\n\n";
    for (const auto &[address, record] : model->records())
        writeRegister(out, record);
    out.flush();
    return saveExportText(filePath, document, error);
}
