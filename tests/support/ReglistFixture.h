#pragma once

// Writes small Reglist text files for tests: one group "G" (optionally sub-groups) and the
// registers given, in the tab-separated form the Reglist reader takes.

#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTextStream>

namespace ReglistFixture {

struct Register
{
    QString name;
    quint16 address = 0;
    QString format = QStringLiteral("UINT");
    QString property = QStringLiteral("SIZE32");
    QString group = QStringLiteral("G");
    QString maskOpt;
    QString plot; // the PLOT column: a register with one is listed for plotting
    QString unit;
    QString addressSpelling; // the ADDRESS text as written, when not the usual "0x.." form
};

inline QString addressText(quint16 address)
{
    return QStringLiteral("0x") + QString::number(address, 16).toUpper().rightJustified(2, u'0');
}

// Groups are "G" or "G:Sub"; the tree lists every group used.
inline bool write(const QString &path, const QList<Register> &registers)
{
    QStringList groups;
    for (const Register &r : registers) {
        if (!groups.contains(r.group))
            groups << r.group;
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return false;
    QTextStream out(&file);
    out << "--- CONFIGURATION TREE ---\n";
    QStringList written;
    for (const QString &group : std::as_const(groups)) {
        const QStringList parts = group.split(u':');
        QString path;
        for (int depth = 0; depth < parts.size(); ++depth) {
            path += (depth ? QStringLiteral(":") : QString()) + parts[depth];
            if (written.contains(path))
                continue;
            written << path;
            // The number after the name is the group's depth.
            out << QString(depth, u'\t') << parts[depth] << ':' << depth << '\n';
        }
    }
    out << "--- END OF CONFIGURATION TREE ---\n\n";
    out << "NAME\tADDRESS\tMASK\tMASK OPT\tPROPERTY\tGROUP\tFORMAT\tPLOT\tUNIT\tDEBUG\n";
    int position = 0;
    for (const Register &r : registers) {
        const QString address = r.addressSpelling.isEmpty() ? addressText(r.address)
                                                             : r.addressSpelling;
        out << r.name << '\t' << address << '\t' << "FFFFFFFF" << '\t' << r.maskOpt
            << '\t' << r.property << '\t' << "[GROUP 1:" << r.group << ':' << position++ << ']'
            << '\t' << r.format << '\t' << r.plot << '\t' << r.unit << '\t' << '\n';
    }
    return file.error() == QFile::NoError;
}

// Registers named R<address> at the given addresses, in group G.
inline QList<Register> numbered(const QList<quint16> &addresses)
{
    QList<Register> out;
    for (const quint16 address : addresses) {
        Register r;
        r.name = QStringLiteral("R%1").arg(address, 3, 16, QLatin1Char('0'));
        r.address = address;
        out.append(r);
    }
    return out;
}

} // namespace ReglistFixture
