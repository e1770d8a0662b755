/*
 * Builds the HTML snippets that tell the user which adapters can be plugged in. One function
 * composes the adapter list from links and short kind labels, and the hint for a missing interface
 * wraps that same list between a title and a closing note, so both name the same adapters. Texts
 * pass through the translator on each call.
 */
#include "InterfaceHelp.h"

#include <QCoreApplication>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("InterfaceHelp", text);
}

// Each row brings its own trailing line break, which noInterfaceHintHtml() relies on when it trims
// the last one.
QString adapterRow(const QString &name, const QString &kind)
{
    return QStringLiteral("&bull;&nbsp;%1 <span style=\"color:#8FA3AE;\">%2</span><br>")
        .arg(name, kind);
}

} // namespace

QString linkHtml(const QString &url, const QString &text)
{
    // Both values are filled in one pass, so a percent sequence in the URL is not taken for a
    // placeholder.
    return QStringLiteral("<a href=\"%1\" style=\"color:#9EDBE3;\">%2</a>").arg(url, text);
}

QString supportedAdaptersHtml()
{
    const QString can = tr("CAN");
    QString html;
    html += adapterRow(linkHtml(QStringLiteral("https://www.peak-system.com/PCAN-USB.199.0.html"),
                                tr("PEAK PCAN-USB")),
                       can);
    html += adapterRow(
        linkHtml(QStringLiteral("https://www.netronics.ltd.uk/cando-iso"), tr("CANdo ISO")), can);
    html +=
        adapterRow(linkHtml(QStringLiteral("https://www.ni.com/en-us/shop/model/usb-8473.html"),
                            tr("NI USB-8473")) +
                       QStringLiteral(" / ") +
                       linkHtml(QStringLiteral("https://www.ni.com/en-us/shop/model/usb-8502.html"),
                                tr("USB-8502")),
                   can);
    html += adapterRow(linkHtml(QStringLiteral("https://en.wikipedia.org/wiki/USB_adapter"),
                                tr("USB-serial adapter")),
                       tr("RS-232 / RS-485, any COM port"));
    return html;
}

QString noInterfaceHintHtml()
{
    QString adapters = supportedAdaptersHtml();
    const QString lineBreak = QStringLiteral("<br>");
    // Without this the paragraph would end in an empty line on top of its margin.
    if (adapters.endsWith(lineBreak))
        adapters.chop(lineBreak.size());
    return QStringLiteral(
               "<p style=\"margin:0 0 6px 0; font-size:16px; font-weight:600; color:#FFC99B;\">"
               "%1</p><p style=\"margin:0 0 4px 0; line-height:150%;\">%2</p><p style=\"margin:0; "
               "line-height:170%;\">%3</p><p style=\"margin:6px 0 0 0; line-height:150%; "
               "color:#8FA3AE;\">%4</p>")
        .arg(tr("No interface found"),
             tr("Plug in one of these adapters &ndash; it appears here automatically:"), adapters,
             tr("The adapter's driver must be installed."));
}
