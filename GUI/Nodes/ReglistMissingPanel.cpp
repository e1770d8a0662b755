/*
 * Lays out the card for a missing Reglist and keeps its changing parts up to date. The constructor
 * builds all the widgets once, with the hardware and firmware texts fixed; setReglistInfo and
 * setGatewayState later fill in the file, the folder and the state of the server search. Browse,
 * Retry and Close node are passed on as signals for the owner to act on, while Open folder is
 * handled here. The looks hang on object names and dynamic properties that a style sheet can
 * select.
 */
#include "ReglistMissingPanel.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

namespace {

const QString warningIcon = QStringLiteral(":/resources/icons/warning.png");

QLabel *keyLabel(const QString &text, QWidget *parent)
{
    // The shared object name lets one style sheet rule cover the whole key column.
    auto *label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("reglistKey"));
    return label;
}

// Values come from the node, the settings or the file system: never rich text.
QLabel *valueLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QStringLiteral("reglistValue"));
    // Under Qt's default AutoText a value such as "<b>x</b>" would be shown as bold x instead of
    // as it stands.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setWordWrap(true);
    return label;
}

} // namespace

ReglistMissingPanel::ReglistMissingPanel(const HwFwTexts &texts, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("reglistMissingPanel"));

    // The content is centred between two stretches in the ratio 1:4:1, up to 720 pixels. In a page
    // 900 wide it gets 600; in one 1200 wide its share would be 800, so it stops at 720 and the
    // sides take 240 each.
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *content = new QWidget(this);
    content->setMaximumWidth(720);
    content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    outer->addStretch(1);
    outer->addWidget(content, 4);
    outer->addStretch(1);

    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(24, 32, 24, 24);
    column->setSpacing(18);

    auto *header = new QHBoxLayout;
    header->setSpacing(14);
    auto *icon = new QLabel(content);
    icon->setPixmap(QIcon(warningIcon).pixmap(36, 36));
    header->addWidget(icon, 0, Qt::AlignTop);
    auto *headings = new QVBoxLayout;
    headings->setSpacing(4);
    auto *heading = new QLabel(tr("Reglist not found"), content);
    heading->setObjectName(QStringLiteral("reglistHeading"));
    auto *intro = new QLabel(
        tr("The node is connected, but its registers can't be shown until its Reglist is loaded."),
        content);
    intro->setObjectName(QStringLiteral("reglistIntro"));
    intro->setWordWrap(true);
    headings->addWidget(heading);
    headings->addWidget(intro);
    header->addLayout(headings, 1);
    column->addLayout(header);

    auto *card = new QFrame(content);
    card->setObjectName(QStringLiteral("reglistCard"));
    // Makes the widget paint the background that a style sheet gives it.
    card->setAttribute(Qt::WA_StyledBackground, true);
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(18, 16, 18, 16);
    cardLayout->setSpacing(12);
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(10);
    grid->setColumnStretch(1, 1);

    // The file and folder stay empty until setReglistInfo is called.
    reglistValue = valueLabel(QString(), card);
    reglistValue->setProperty("mono", true);
    folderValue = valueLabel(QString(), card);

    auto *gatewayRow = new QHBoxLayout;
    gatewayRow->setSpacing(8);
    gatewayIcon = new QLabel(card);
    // Hidden until setGatewayState reports a failure, so the row starts without a gap for the
    // icon.
    gatewayIcon->hide();
    gatewayText = valueLabel(QString(), card);
    // Replaces the name set by valueLabel, so that the state colours can be bound to this label
    // alone.
    gatewayText->setObjectName(QStringLiteral("reglistGatewayText"));
    gatewayRow->addWidget(gatewayIcon, 0, Qt::AlignTop);
    gatewayRow->addWidget(gatewayText, 1);

    grid->addWidget(keyLabel(tr("Reglist"), card), 0, 0, Qt::AlignTop);
    grid->addWidget(reglistValue, 0, 1);
    grid->addWidget(keyLabel(tr("Folder"), card), 1, 0, Qt::AlignTop);
    grid->addWidget(folderValue, 1, 1);
    grid->addWidget(keyLabel(tr("VLM Server"), card), 2, 0, Qt::AlignTop);
    grid->addLayout(gatewayRow, 2, 1);
    grid->addWidget(keyLabel(tr("Hardware"), card), 3, 0, Qt::AlignTop);
    grid->addWidget(valueLabel(texts.hardware, card), 3, 1);
    grid->addWidget(keyLabel(tr("Firmware"), card), 4, 0, Qt::AlignTop);
    grid->addWidget(valueLabel(texts.firmware, card), 4, 1);
    cardLayout->addLayout(grid);

    busyBar = new QProgressBar(card);
    busyBar->setObjectName(QStringLiteral("reglistBusy"));
    // An empty range turns the bar into a moving busy indicator, as the length of a search is not
    // known.
    busyBar->setRange(0, 0);
    busyBar->setTextVisible(false);
    busyBar->setFixedHeight(4);
    busyBar->hide();
    cardLayout->addWidget(busyBar);
    column->addWidget(card);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    auto *browseButton = new QPushButton(tr("Browse..."), content);
    browseButton->setProperty("accent", true);
    browseButton->setToolTip(tr("Select the Reglist file yourself"));
    retryButton =
        new QPushButton(QIcon(QStringLiteral(":/resources/icons/reset.png")), tr("Retry"), content);
    retryButton->setToolTip(tr("Look in the folder and on the VLM server again"));
    openFolderButton = new QPushButton(tr("Open folder"), content);
    auto *closeButton = new QPushButton(QIcon(QStringLiteral(":/resources/icons/close.png")),
                                        tr("Close node"), content);
    buttons->addWidget(browseButton);
    buttons->addWidget(retryButton);
    buttons->addWidget(openFolderButton);
    buttons->addStretch();
    buttons->addWidget(closeButton);
    column->addLayout(buttons);

    auto *hint = new QLabel(tr("Tip: copy the file into the folder and press Retry. The folder can "
                               "be changed in Settings."),
                            content);
    hint->setObjectName(QStringLiteral("reglistHint"));
    hint->setWordWrap(true);
    column->addWidget(hint);
    column->addStretch(1);

    // The panel neither searches nor closes anything itself. It also stays in its present state
    // after a click, until the owner calls setGatewayState or removes it.
    connect(browseButton, &QPushButton::clicked, this, &ReglistMissingPanel::browseRequested);
    connect(retryButton, &QPushButton::clicked, this, &ReglistMissingPanel::retryRequested);
    connect(closeButton, &QPushButton::clicked, this, &ReglistMissingPanel::closeRequested);
    // The folder is read at the click, so a later setReglistInfo is followed without connecting
    // again. fromLocalFile turns a path with a drive letter or blanks into a proper file URL.
    connect(openFolderButton, &QPushButton::clicked, this,
            [this] { QDesktopServices::openUrl(QUrl::fromLocalFile(folderPath)); });
}

void ReglistMissingPanel::setReglistInfo(const QString &fileName, const QString &folder)
{
    // Kept as it was given for folder() and for the URL; the label shows the native form, on
    // Windows "C:\lists" for "C:/lists".
    folderPath = folder;
    reglistValue->setText(fileName);
    folderValue->setText(QDir::toNativeSeparators(folder));
    // False as well when the path names a file. The check is made once per call, so a folder
    // created later enables the button at the next setReglistInfo.
    const bool exists = !folder.isEmpty() && QFileInfo(folder).isDir();
    openFolderButton->setEnabled(exists);
    openFolderButton->setToolTip(exists ? tr("Open the folder in Explorer")
                                        : tr("The folder does not exist"));
}

void ReglistMissingPanel::setGatewayState(GatewayState state, const QString &text)
{
    // The text goes into the message while downloading and when the server is not reachable; the
    // other states ignore it.
    QString message;
    QString kind;
    bool withIcon = false;
    switch (state) {
    case Searching:
        message = tr("Searching ...");
        kind = QStringLiteral("busy");
        break;
    case Downloading:
        message = tr("Found - downloading %1 ...").arg(text);
        kind = QStringLiteral("busy");
        break;
    case NotAvailable:
        message = tr("Not available on the VLM server");
        kind = QStringLiteral("fail");
        withIcon = true;
        break;
    case NotReachable:
        message = tr("VLM server not reachable: %1").arg(text);
        kind = QStringLiteral("fail");
        withIcon = true;
        break;
    // Not a failure: no warning icon, and Retry stays enabled.
    case NotUsed:
        message = tr("Not used for this node");
        kind = QStringLiteral("idle");
        break;
    }
    // Retry is blocked while a search or download runs, so the button cannot ask for a second one
    // alongside it.
    const bool busy = state == Searching || state == Downloading;
    busyBar->setVisible(busy);
    retryButton->setEnabled(!busy);

    gatewayText->setText(message);
    gatewayText->setProperty("kind", kind);
    // A style sheet rule that selects on a property is not evaluated again when the property
    // changes. Taking the style off and putting it back makes the new kind visible; without this
    // the label would keep the look of the previous state.
    gatewayText->style()->unpolish(gatewayText);
    gatewayText->style()->polish(gatewayText);
    gatewayText->update();

    // The pixmap is left in place when the icon is hidden, since visibility alone decides what is
    // seen.
    if (withIcon)
        gatewayIcon->setPixmap(QIcon(warningIcon).pixmap(16, 16));
    gatewayIcon->setVisible(withIcon);
}
