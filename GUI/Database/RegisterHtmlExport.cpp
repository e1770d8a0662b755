/*
 * Renders a model's registers as one HTML table and saves it. writeRegisterHtmlTable composes the
 * whole document in memory, one row per record: valueText formats the number according to the
 * register's FORMAT, and escaped keeps cell text from being read as markup. Only the finished text
 * goes to saveExportText, whose result becomes the return value.
 */
#include "RegisterHtmlExport.h"

#include "ExportText.h"
#include "ReglistText.h"
#include "VarTreeModel.h"

#include <QTextStream>

namespace {

const QLatin1String
    Head("<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\"/>"
         "<style>table { border-collapse: collapse; font-family: Arial; font-size: 10pt; }"
         "th, td { border: 1px solid #000000; padding: 4px; }"
         "th { background: #dddddd; font-weight: bold; }</style></head><body>");
const QLatin1String HeaderRow(
    "<tr><th>NAME</th><th>VALUE</th><th>ADDRESS</th><th>MASK</th><th>MASK_OPT</th>"
    "<th>FORMAT</th><th>UNIT</th><th>PROPERTY</th><th>PLOT</th><th>DEBUG</th><th>GROUP</th></tr>");

QString escaped(QString text)
{
    // The ampersand has to go first: replaced last, it would also hit the entities just written,
    // and a<b would end up as a&amp;lt;b.
    text.replace(u'&', QLatin1String("&amp;"));
    text.replace(u'<', QLatin1String("&lt;"));
    text.replace(u'>', QLatin1String("&gt;"));
    text.replace(u'"', QLatin1String("&quot;"));
    return text;
}

QString valueText(const RegisterRecord &record)
{
    // FORMAT is matched by substring, ignoring case, and the first hit wins: 10 gives 0XA for hex
    // (the prefix is upper-cased too), 1010 for binary, true for bool and 10 for anything else.
    const QString format = record.FORMAT().toLower();
    if (format.contains(QLatin1String("hex")))
        return (QStringLiteral("0x") + QString::number(record.value, 16)).toUpper();
    if (format.contains(QLatin1String("binary")))
        return QString::number(record.value, 2);
    if (format.contains(QLatin1String("bool")))
        return record.value != 0 ? QStringLiteral("true") : QStringLiteral("false");
    return QString::number(record.value);
}

} // namespace

bool writeRegisterHtmlTable(const VarTreeModel *model, const QString &filePath, QString *error)
{
    if (!model)
        return false;

    QString document;
    QTextStream out(&document);
    out << Head << "<table>" << HeaderRow;
    for (const auto &entry : model->records()) {
        const RegisterRecord &record = entry.second;
        // The order must follow HeaderRow, as nothing else ties a cell to its column.
        const QString cells[] = {record.NAME(),
                                 valueText(record),
                                 record.ADDRESS(),
                                 record.MASK(),
                                 maskOptText(record.maskOptions()),
                                 record.FORMAT(),
                                 record.UNIT(),
                                 record.PROPERTY(),
                                 record.PLOT(),
                                 record.DEBUG(),
                                 record.GROUP()};
        out << "<tr>";
        for (const QString &cell : cells)
            out << "<td>" << escaped(cell) << "</td>";
        out << "</tr>";
    }
    out << "</table></body></html>";

    out.flush();
    return saveExportText(filePath, document, error);
}
