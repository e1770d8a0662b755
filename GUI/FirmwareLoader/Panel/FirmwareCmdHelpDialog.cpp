/*
 * Shows the command reference from a text resource in a read-only, unwrapped, fixed-width window
 * with a Close button.
 */
#include "FirmwareCmdHelpDialog.h"

#include "FirstWindowSize.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPlainTextEdit>
#include <QVBoxLayout>

FirmwareCmdHelpDialog::FirmwareCmdHelpDialog(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("FirmwareCmdHelpDialog"));
    setWindowTitle(tr("Firmware Loader - Command Line Help"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setFirstWindowSize(this, QSize(900, 650));

    auto *text = new QPlainTextEdit(this);
    text->setObjectName(QStringLiteral("FirmwareCmdHelpText"));
    text->setReadOnly(true);
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    text->setFont(fixed);
    // Measured in spaces of the same font, so a tab is 4 columns at any size: 8 px per space gives
    // 32 px.
    text->setTabStopDistance(4 * QFontMetricsF(fixed).horizontalAdvance(QLatin1Char(' ')));
    QFile file(QStringLiteral(":/resources/help/firmware-commands.txt"));
    // If the resource cannot be opened, the window still appears, with empty text.
    if (file.open(QIODevice::ReadOnly))
        text->setPlainText(QString::fromUtf8(file.readAll()));

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // Close has the reject role, so its click arrives as rejected.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(text);
    layout->addWidget(buttons);
}
