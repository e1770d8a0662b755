/*
 * Fills an AboutDialogFrame with the texts and logo for Qt and lets it build the dialog. The
 * version shown and the source link both come from qVersion, the library loaded at run time, so
 * they follow a replaced Qt library rather than the headers the program was compiled with.
 */
#include "AboutQtDialog.h"

#include "AboutDialogFrame.h"

#include <QStringList>

namespace {

const char *const qtLogoPath = ":/resources/images/Qt_logo_neon.png";
const char *const qtLgplUrl = "https://www.gnu.org/licenses/lgpl-3.0.html";
const char *const qtProjectUrl = "https://www.qt.io";
const char *const qtArchiveUrl = "https://download.qt.io";

// "<archive>/archive/qt/6.4/6.4.2/" for the Qt the program runs on.
QString qtSourceUrl()
{
    // With "6.5.3" the parts give 6 and 5, so the path ends in 6.5/6.5.3/. A missing part reads as
    // an empty string and becomes 0 instead of failing.
    const QString version = QString::fromLatin1(qVersion());
    const QStringList parts = version.split(QLatin1Char('.'));
    const int major = parts.value(0).toInt();
    const int minor = parts.value(1).toInt();
    // One arg call with four strings substitutes them in a single pass, so inserted text is not
    // searched for further place markers.
    return QStringLiteral("%1/archive/qt/%2.%3/%4/")
        .arg(QString::fromLatin1(qtArchiveUrl), QString::number(major), QString::number(minor),
             version);
}

} // namespace

AboutQtDialog::AboutQtDialog(QWidget *parent)
    : QDialog(parent)
{
    // Fields not set here keep their defaults: the logo tile and title block stay unnamed, and the
    // tile gets no styled background.
    AboutDialogFrame frame;
    frame.windowTitle = tr("About Qt");
    frame.objectName = QStringLiteral("AboutQtDialog");
    frame.headerHeight = 120;
    frame.logoTileSize = QSize(180, 120);
    const QPixmap logo(QString::fromLatin1(qtLogoPath));
    // Scaling a null pixmap only produces a warning, so a logo that failed to load is left out. A
    // loaded one becomes 110 wide, inside the 180 pixel tile, with its height following the aspect
    // ratio.
    if (!logo.isNull())
        frame.logo = logo.scaledToWidth(110, Qt::SmoothTransformation);
    frame.name = tr("Qt Framework");
    frame.version = tr("Version %1").arg(QString::fromLatin1(qVersion()));
    frame.subtitle = tr("Copyright (C) The Qt Company Ltd. and other contributors.");
    const QString lgpl = QString::fromLatin1(qtLgplUrl);
    const QString source = qtSourceUrl();
    const QString home = QString::fromLatin1(qtProjectUrl);
    // One rich text entry, hence one label. Each marker appears twice, as link target and as
    // visible text, and a translation has to keep both.
    frame.bodyTexts = {
        tr("<p style=\"margin-top:0;\">This application uses the <b>Qt framework</b>, licensed "
           "under the GNU Lesser General Public License (LGPL) version 3. The full license text "
           "is available at <a href=\"%1\">%1</a>.</p>"
           "<p>Under the terms of the LGPL v3, you have the right to:</p>"
           "<ul style=\"margin-top:0; margin-bottom:0;\"><li>Modify and redistribute this "
           "software.</li><li>Re-link the Qt libraries used in this application with your own "
           "version.</li></ul>"
           "<p>This application dynamically links to the Qt libraries. No modifications have "
           "been made to the Qt source code. The source code of this version of Qt is available "
           "from <a href=\"%2\">%2</a>.</p>"
           "<p style=\"margin-bottom:0;\">The license texts and notices of Qt and of the other "
           "components used by this application are in the <i>licenses</i> folder of the "
           "installation. More about Qt: <a href=\"%3\">%3</a></p>")
            .arg(lgpl, source, home),
    };
    frame.width = 600;
    frame.build(this);
}
