/*
 * Builds the first-steps guide: a scrollable, centred column with a help panel, a series of step
 * cards and a check box. The buttons call the functions handed in by the creator, and an empty
 * function makes its button do nothing. The check box mirrors a setting in CommunicationSettings:
 * a click writes the setting and then emits, while syncShowWhenEmpty copies the setting back
 * silently. That lets several guides exist at once without setting each other off.
 */
#include "GettingStartedWidget.h"

#include "CommunicationSettings.h"
#include "InterfaceHelp.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// The column width is in pixels; the line height is a percentage, put into the HTML as
// "line-height:150%".
constexpr int guideColumnWidth = 640;
constexpr int guideLineHeight = 150;

// Word wrap lets the text follow the column width, and links open in the system's browser rather
// than emitting linkActivated.
QLabel *richLabel(const QString &html, QWidget *parent)
{
    auto *label = new QLabel(html, parent);
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(true);
    label->setOpenExternalLinks(true);
    return label;
}

} // namespace

// The parameter hides the member of the same name and is moved from in the initialiser, so the
// lambdas below must say this->actions.
GettingStartedWidget::GettingStartedWidget(Actions actions, QWidget *parent)
    : QWidget(parent)
    , actions(std::move(actions))
{
    setObjectName(QStringLiteral("gettingStarted"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // Makes the page follow the width of the viewport; without it the page would keep its own size
    // and the texts would not rewrap.
    scroll->setWidgetResizable(true);
    outer->addWidget(scroll);

    // Created without a parent because setWidget hands it to the scroll area.
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("gettingStartedPage"));
    auto *row = new QHBoxLayout(page);
    auto *column = new QWidget(page);
    column->setMaximumWidth(guideColumnWidth);
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The stretches 1:3:1 centre the column. In a page about 1000 wide it gets some 600; in one of
    // 2000 its share would be 1200, but the maximum of 640 applies and the rest goes to the sides.
    row->addStretch(1);
    row->addWidget(column, 3);
    row->addStretch(1);
    scroll->setWidget(page);

    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(24, 32, 24, 24);
    layout->setSpacing(22);

    auto *heading = new QLabel(tr("Getting started"), column);
    heading->setObjectName(QStringLiteral("gettingStartedHeading"));
    layout->addWidget(heading);
    auto *intro = new QLabel(
        tr("A few tips for your first session \u2013 read what you need, in any order."), column);
    intro->setObjectName(QStringLiteral("gettingStartedIntro"));
    intro->setWordWrap(true);
    layout->addWidget(intro);

    auto *help = new QFrame(column);
    help->setObjectName(QStringLiteral("gettingStartedHelp"));
    auto *helpRow = new QHBoxLayout(help);
    helpRow->setContentsMargins(18, 14, 18, 14);
    helpRow->setSpacing(16);
    QLabel *helpText = richLabel(
        QStringLiteral("<div style=\"line-height:%1%;\"><span style=\"font-size:19px; "
                       "font-weight:600; color:#9EDBE3;\">%2</span><br>%3</div>")
            .arg(QString::number(guideLineHeight), tr("Need help?"),
                 tr("Press <b>F1</b> anywhere in the app &ndash; the User Manual opens at the "
                    "part you are working on.")),
        help);
    helpText->setObjectName(QStringLiteral("gettingStartedHelpText"));
    helpRow->addWidget(helpText, 1);
    auto *manualButton = new QPushButton(tr("Open User Manual"), help);
    manualButton->setCursor(Qt::PointingHandCursor);
    helpRow->addWidget(manualButton, 0, Qt::AlignVCenter);
    connect(manualButton, &QPushButton::clicked, this, [this] {
        if (this->actions.openManual)
            this->actions.openManual();
    });
    layout->addWidget(help);

    // Starts as a child of the column; addStep moves it into the card of the first step.
    auto *settingsButton =
        new QPushButton(QIcon(QStringLiteral(":/resources/icons/settings.png")),
                        tr("Open Interface Settings..."), column);
    connect(settingsButton, &QPushButton::clicked, this, [this] {
        if (this->actions.openInterfaceSettings)
            this->actions.openInterfaceSettings();
    });
    addStep(layout, tr("Connect to a node"),
            tr("Plug in an adapter &ndash; it shows up in the sidebar on the left. Set the "
               "<b>baud rate</b> to match the node in the interface settings, then switch the "
               "interface on in the sidebar. Its nodes appear underneath and connect "
               "automatically."),
            {settingsButton});
    // The adapter list is ready-made HTML and is concatenated, while the sentence after it stays a
    // separate translatable text.
    addStep(layout, tr("Supported adapters"),
            supportedAdaptersHtml() + QStringLiteral("<span style=\"color:#8FA3AE;\">") +
                tr("The adapter's driver must be installed.") + QStringLiteral("</span>"),
            {});
    addStep(layout, tr("No hardware? Work offline"),
            tr("You don't need an adapter or a node to look at saved files &ndash; for example a "
               "plot or recording someone sent you. Open them from the <b>Tools</b> menu:<br>"
               "&bull;&nbsp;<b>Plot file (.csv)</b> &ndash; a saved Real Time Trend<br>"
               "&bull;&nbsp;<b>Oscilloscope file (.csv)</b> &ndash; a saved oscilloscope "
               "recording<br>"
               "&bull;&nbsp;<b>Configuration (.ini)</b> &ndash; a node's saved settings "
               "(register values)<br>"
               "&bull;&nbsp;<b>Reglist (.json / .txt)</b> &ndash; the list of all registers of a "
               "node type"),
            {});
    // Takes up spare height, so the cards stay together at the top and the check box ends up at
    // the bottom.
    layout->addStretch();

    showWhenEmpty = new QCheckBox(tr("Show this guide when no tabs are open"), column);
    showWhenEmpty->setObjectName(QStringLiteral("gettingStartedShowWhenEmpty"));
    showWhenEmpty->setToolTip(tr("You can always reopen it from Help > Getting Started."));
    // Set before the connect below, so showing the stored value does not write it again.
    showWhenEmpty->setChecked(CommunicationSettings::instance()->showGettingStarted());
    layout->addWidget(showWhenEmpty);
    connect(showWhenEmpty, &QCheckBox::toggled, this, [this](bool show) {
        // Written first, so that a listener reading the setting sees the new value.
        CommunicationSettings::instance()->setShowGettingStarted(show);
        emit showWhenEmptyChanged(show);
    });
}

// Appends one card with a title, HTML text and, if there are buttons, a row of them aligned left.
// The html is inserted as markup, so plain text passed in needs its special characters escaped.
void GettingStartedWidget::addStep(QVBoxLayout *layout, const QString &title, const QString &html,
                                   const QList<QPushButton *> &buttons)
{
    // The card is parented to the guide first and moved to the layout's own widget by addWidget.
    // With a null layout it stays a child of the guide, outside any layout.
    auto *step = new QFrame(this);
    step->setObjectName(QStringLiteral("gettingStartedStep"));
    step->setFrameShape(QFrame::StyledPanel);
    auto *stepLayout = new QVBoxLayout(step);
    stepLayout->setContentsMargins(18, 16, 18, 16);
    stepLayout->setSpacing(10);
    auto *titleLabel = new QLabel(title, step);
    titleLabel->setObjectName(QStringLiteral("gettingStartedStepTitle"));
    stepLayout->addWidget(titleLabel);
    // Both values go in through one arg call, so a percent sign followed by a digit inside html is
    // left alone.
    QLabel *text = richLabel(QStringLiteral("<div style=\"line-height:%1%;\">%2</div>")
                                 .arg(QString::number(guideLineHeight), html),
                             step);
    text->setObjectName(QStringLiteral("gettingStartedStepText"));
    stepLayout->addWidget(text);
    if (!buttons.isEmpty()) {
        auto *row = new QHBoxLayout;
        row->setSpacing(8);
        for (QPushButton *button : buttons) {
            // Hands ownership to the card, whatever parent the button was created with.
            button->setParent(step);
            row->addWidget(button);
        }
        row->addStretch();
        stepLayout->addLayout(row);
    }
    if (layout)
        layout->addWidget(step);
}

void GettingStartedWidget::syncShowWhenEmpty()
{
    // The earlier blocking state is restored rather than cleared, so a caller that had already
    // blocked the box keeps it blocked. Unblocked, setChecked would emit toggled, write the
    // setting again and announce a change.
    const bool wasBlocked = showWhenEmpty->blockSignals(true);
    showWhenEmpty->setChecked(CommunicationSettings::instance()->showGettingStarted());
    showWhenEmpty->blockSignals(wasBlocked);
}
