/*
 * Lays out a fixed-size about box on a dialog that its caller has just created. The header with
 * logo and titles, the divider, the body texts and the button row are stacked in one vertical
 * layout, and the dialog's height is measured last, from the finished content. Widgets are
 * parented into the dialog, so the frame itself can be a local that ends once build returns.
 */
#include "AboutDialogFrame.h"

#include "AboutDialog.h"

#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QVBoxLayout>

// Expects a non-null dialog without a layout, because the new QVBoxLayout installs itself on it; a
// second call on the same dialog would not work.
void AboutDialogFrame::build(QDialog *dialog) const
{
    dialog->setWindowTitle(windowTitle);
    QIcon icon;
    for (const int size : {16, 20, 24, 32, 40, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/resources/images/appicon/VLM_app_%1.png").arg(size),
                     QSize(size, size), QIcon::Normal, QIcon::Off);
    dialog->setWindowIcon(icon);
    dialog->setObjectName(objectName);
    // Stylesheet backgrounds are not painted on plain QWidget containers without this attribute,
    // so the sections below set it as well.
    dialog->setAttribute(Qt::WA_StyledBackground, true);

    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *header = new QWidget(dialog);
    header->setObjectName(QStringLiteral("AboutHeader"));
    header->setAttribute(Qt::WA_StyledBackground, true);
    header->setFixedHeight(headerHeight);
    auto *headerLayout = new QHBoxLayout(header);
    // No left margin: the logo tile sits flush with the dialog's edge, while the titles keep 24
    // pixels from the right one.
    headerLayout->setContentsMargins(0, 0, 24, 0);
    headerLayout->setSpacing(16);
    auto *tile = new QWidget(header);
    // An unnamed tile also gets no styled background, so the header shows through it.
    if (!logoTileName.isEmpty()) {
        tile->setObjectName(logoTileName);
        tile->setAttribute(Qt::WA_StyledBackground, true);
    }
    tile->setFixedSize(logoTileSize);
    auto *tileLayout = new QVBoxLayout(tile);
    tileLayout->setContentsMargins(0, 0, 0, 0);
    auto *logoLabel = new QLabel(tile);
    // A null logo leaves the label blank, but the tile keeps its fixed size and the titles stay in
    // place.
    logoLabel->setPixmap(logo);
    logoLabel->setAlignment(Qt::AlignCenter);
    tileLayout->addWidget(logoLabel, 0, Qt::AlignCenter);
    headerLayout->addWidget(tile, 0, Qt::AlignVCenter);

    auto *titleBlock = new QWidget(header);
    if (!titleBlockName.isEmpty())
        titleBlock->setObjectName(titleBlockName);
    auto *titleLayout = new QVBoxLayout(titleBlock);
    titleLayout->setContentsMargins(0, 0, 0, 0);
    titleLayout->setSpacing(2);
    auto *nameLabel = new QLabel(name, titleBlock);
    nameLabel->setObjectName(QStringLiteral("AboutAppName"));
    nameLabel->setAttribute(Qt::WA_StyledBackground, nameStyledBackground);
    auto *versionLabel = new QLabel(version, titleBlock);
    versionLabel->setObjectName(QStringLiteral("AboutVersion"));
    auto *subtitleLabel = new QLabel(subtitle, titleBlock);
    subtitleLabel->setObjectName(QStringLiteral("AboutSubtitle"));
    // This stretch and the one after the labels share the spare height, which centres the three
    // lines in the header.
    titleLayout->addStretch();
    titleLayout->addWidget(nameLabel);
    titleLayout->addWidget(versionLabel);
    titleLayout->addWidget(subtitleLabel);
    titleLayout->addStretch();
    headerLayout->addWidget(titleBlock, 1);
    layout->addWidget(header);

    auto *divider = new QFrame(dialog);
    divider->setObjectName(QStringLiteral("AboutDivider"));
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setFixedHeight(1);
    layout->addWidget(divider);

    auto *body = new QWidget(dialog);
    body->setObjectName(QStringLiteral("AboutBody"));
    body->setAttribute(Qt::WA_StyledBackground, true);
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(24, 16, 24, 16);
    bodyLayout->setSpacing(bodySpacing);
    for (const QString &text : bodyTexts) {
        auto *label = new QLabel(text, body);
        label->setObjectName(QStringLiteral("AboutBodyText"));
        label->setTextFormat(Qt::RichText);
        // Wrapping makes a label's height depend on its width, which is what heightForWidth at the
        // end relies on.
        label->setWordWrap(true);
        label->setOpenExternalLinks(true);
        bodyLayout->addWidget(label);
    }
    bodyLayout->addStretch();
    layout->addWidget(body, 1);

    auto *footer = new QWidget(dialog);
    footer->setObjectName(QStringLiteral("AboutFooter"));
    footer->setAttribute(Qt::WA_StyledBackground, true);
    footer->setFixedHeight(52);
    auto *footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(20, 0, 20, 0);
    auto *licenses = new QPushButton(QDialog::tr("Licenses"), footer);
    licenses->setFixedWidth(88);
    auto *close = new QPushButton(QDialog::tr("Close"), footer);
    close->setFixedWidth(88);
    // Set before ensurePolished, since property selectors of a stylesheet are evaluated when a
    // widget is polished.
    close->setProperty("accent", true);
    // Enter closes the dialog, also while Licenses has the focus.
    licenses->setAutoDefault(false);
    close->setDefault(true);
    footerLayout->addWidget(licenses, 0, Qt::AlignVCenter);
    footerLayout->addStretch();
    footerLayout->addWidget(close, 0, Qt::AlignVCenter);
    layout->addWidget(footer);
    QObject::connect(licenses, &QPushButton::clicked, dialog,
                     [dialog] { openLicensesFolder(dialog); });
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);

    // Applies the stylesheet's fonts and paddings to the dialog and its children first; measured
    // earlier, the height would be that of unstyled text.
    dialog->ensurePolished();
    // Keeps the layout from imposing its own minimum size on the dialog, whose size is fixed by
    // hand below.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    dialog->setFixedWidth(width);
    // With a width of 600 and body margins of 24 on both sides, the body texts wrap at 552 pixels.
    // The result is -1 when nothing in the layout wraps, as with empty bodyTexts, and the size
    // hint is used instead.
    int height = layout->heightForWidth(width);
    if (height < 1)
        height = dialog->sizeHint().height();
    dialog->setFixedHeight(height);
    dialog->setSizeGripEnabled(false);
}
