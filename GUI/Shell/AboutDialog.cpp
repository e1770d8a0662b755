/*
 * Fills a frame description with the texts, sizes and logo of the About dialog, then builds the
 * dialog's content from it in one call. Independently of that, a free function opens the licenses
 * folder beside the executable, and shows a message box only when this does not succeed.
 */
#include "AboutDialog.h"

#include "AboutDialogFrame.h"
#include "Constants.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QUrl>

namespace {

const char *const lgplUrl = "https://www.gnu.org/licenses/lgpl-3.0.html";
const char *const qtHomeUrl = "https://www.qt.io";

} // namespace

AboutDialog::AboutDialog(QWidget *parent)
    : QDialog(parent)
{
    AboutDialogFrame frame;
    frame.windowTitle = tr("About %1").arg(Constants::applicationName);
    frame.objectName = QStringLiteral("AboutDialog");
    frame.headerHeight = 220;
    frame.logoTileSize = QSize(220, 220);
    frame.logoTileName = QStringLiteral("AboutLogoTile");
    const QPixmap logo(QStringLiteral(":/resources/images/VLM_H_FC_L_RGB.png"));
    // A null pixmap is not scaled; the frame's logo then keeps its default. The aspect ratio is
    // kept, so a 440 x 110 image becomes 220 x 55.
    if (!logo.isNull())
        frame.logo = logo.scaled(220, 220, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    frame.titleBlockName = QStringLiteral("AboutTitleBlock");
    frame.name = Constants::applicationName;
    frame.nameStyledBackground = true;
    frame.version = tr("Version %1").arg(Constants::applicationVersion);
    frame.subtitle = tr("Qt %1").arg(QString::fromLatin1(qVersion()));
    frame.bodySpacing = 8;
    const QString lgpl = QString::fromLatin1(lgplUrl);
    const QString qtHome = QString::fromLatin1(qtHomeUrl);
    // Both places of %2 are replaced by the same argument, so that address is link target and
    // visible text alike.
    frame.bodyTexts = {
        tr("This application uses the <b>Qt framework</b> licensed under the "
           "<a href=\"%1\">GNU LGPL v3</a>. Qt is dynamically linked; no source modifications "
           "have been made.")
            .arg(lgpl),
        tr("Full license: <a href=\"%1\">gnu.org/licenses/lgpl-3.0</a> &nbsp;·&nbsp; "
           "<a href=\"%2\">%2</a>")
            .arg(lgpl, qtHome),
    };
    frame.width = 540;
    // Comes last: a field assigned after this call would not be seen by it.
    frame.build(this);
}

void openLicensesFolder(QWidget *parent)
{
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/licenses");
    const QFileInfo info(folder);
    // For display only; the URL below is made from the path with forward slashes.
    const QString path = QDir::toNativeSeparators(info.absoluteFilePath());
    QString text;
    // Also taken when a plain file has that name.
    if (!info.isDir()) {
        text = QObject::tr("The licenses folder was not found:\n%1\n\nIt is installed together "
                           "with the application.")
                   .arg(path);
    } else if (QDesktopServices::openUrl(QUrl::fromLocalFile(info.absoluteFilePath()))) {
        return;
    } else {
        // It is there, only no file manager took it: saying "not found" would send the user
        // looking for an installation fault.
        text = QObject::tr("The licenses folder could not be opened:\n%1\n\nOpen it with a "
                           "file manager; the licence texts are plain text files.")
                   .arg(path);
    }
    QMessageBox box(QMessageBox::Information, QObject::tr("Licenses"), text, QMessageBox::Ok,
                    parent);
    // Keeps characters such as & or < in the path from being read as markup.
    box.setTextFormat(Qt::PlainText);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    box.exec();
}
