/*
 * Shows the manual in a text browser beside a section list, with at most one window referenced at
 * a time through a shared guarded pointer. Opening an anchor loads the manual's address with that
 * fragment, and each source change selects the matching section, so links, Back and Forward keep
 * the list in step. Typing in the search field restarts the search at the top, marks the matches
 * and selects the first. Buttons, shortcuts and Ctrl+wheel all change the text size through one
 * method, which limits, applies and stores it.
 */
#include "ManualDialog.h"

#include "CommunicationSettings.h"
#include "FirstWindowSize.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QShortcut>
#include <QSplitter>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace {

// A path into the program's built-in resources, so no file on disk is needed. openAnchor appends
// the section as a fragment.
const char *const manualUrl = "qrc:/resources/manual/manual.html";
const char *const textSizeKey = "manual/textSizePx";
// Sizes are in pixels. setTextSize keeps the value within the two limits below, whatever is asked
// for or stored.
constexpr int defaultTextSize = 16;
constexpr int smallestTextSize = 11;
constexpr int largestTextSize = 32;

// The title is source text, only marked for translation here and translated when the list is
// filled. The anchor is never translated, since it must equal the fragment of the manual's
// address.
struct ManualSection
{
    const char *title;
    const char *anchor;
};

const ManualSection manualSections[] = {
    {QT_TRANSLATE_NOOP("ManualDialog", "The main window"), "window"},
    {QT_TRANSLATE_NOOP("ManualDialog", "The \u2026 menu buttons"), "more"},
    {QT_TRANSLATE_NOOP("ManualDialog", "Menu bar"), "menubar"},
    {QT_TRANSLATE_NOOP("ManualDialog", "Settings"), "comm-settings"},
    {QT_TRANSLATE_NOOP("ManualDialog", "Discovery modes"), "discovery"},
    {QT_TRANSLATE_NOOP("ManualDialog", "Sidebar"), "sidebar"},
    {QT_TRANSLATE_NOOP("ManualDialog", "Interface menu"), "interface-menu"},
    {QT_TRANSLATE_NOOP("ManualDialog", "Node menu"), "node-menu"},
    {QT_TRANSLATE_NOOP("ManualDialog", "Node page toolbar"), "node-toolbar"},
    {QT_TRANSLATE_NOOP("ManualDialog", "Tabs and windows"), "tabs"},
    {QT_TRANSLATE_NOOP("ManualDialog", "Configuration Menu"), "config-menu"},
    {QT_TRANSLATE_NOOP("ManualDialog", "Configuration file (.ini)"), "config-file"},
    {QT_TRANSLATE_NOOP("ManualDialog", "Reglist file"), "reglist-file"},
    {QT_TRANSLATE_NOOP("ManualDialog", "Real Time Trend"), "trend"},
    {QT_TRANSLATE_NOOP("ManualDialog", "Oscilloscope"), "oscilloscope"},
    {QT_TRANSLATE_NOOP("ManualDialog", "Script"), "script"},
    {QT_TRANSLATE_NOOP("ManualDialog", "Message Monitor"), "message-monitor"},
    {QT_TRANSLATE_NOOP("ManualDialog", "Firmware Loader"), "firmware-loader"},
    {QT_TRANSLATE_NOOP("ManualDialog", "Keyboard shortcuts"), "shortcuts"},
};

// QWidget::isAncestorOf stops at window borders; the manual is a window of its own.
bool isOwnedBy(const QWidget *widget, const QWidget *owner)
{
    // The walk starts at the parent, so a widget does not count as its own owner. A null widget
    // gives false.
    for (const QWidget *w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (w == owner)
            return true;
    }
    return false;
}

// The guarded pointer turns null by itself when the window is deleted, so callers never see a
// dangling address.
QPointer<ManualDialog> &manualWindow()
{
    static QPointer<ManualDialog> window;
    return window;
}

} // namespace

ManualDialog *ManualDialog::instance()
{
    return manualWindow();
}

// Reuses the open window where possible, creates one otherwise, and then jumps to the anchor. An
// empty anchor leaves an open manual at the place the reader had reached.
void ManualDialog::openUserManual(QWidget *parent, const QString &anchor)
{
    QWidget *modal = QApplication::activeModalWidget();
    QPointer<ManualDialog> &window = manualWindow();
    // Under a modal dialog the manual must belong to it, or it could not be used.
    if (window && modal && !isOwnedBy(window, modal)) {
        // Closing only schedules the deletion, so the pointer would still be set on the next line.
        // Clearing it by hand makes the branch below create a new window under the modal dialog.
        window->close();
        window = nullptr;
    }
    if (window) {
        window->raise();
        window->activateWindow();
    } else {
        window = new ManualDialog(modal ? modal : parent);
        window->show();
    }
    if (!anchor.isEmpty())
        window->openAnchor(anchor);
}

ManualDialog::ManualDialog(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("ManualDialog"));
    // Closing deletes the window, which also resets the pointer behind instance(). Nothing but the
    // stored text size carries over to the next one.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("User Manual"));
    setFirstWindowSize(this, QSize(980, 720));
    auto *layout = new QVBoxLayout(this);

    auto *top = new QHBoxLayout;
    backButton = new QPushButton(QStringLiteral("\u2190"), this);
    backButton->setObjectName(QStringLiteral("ManualNavButton"));
    backButton->setToolTip(tr("Back (Alt+Left)"));
    forwardButton = new QPushButton(QStringLiteral("\u2192"), this);
    forwardButton->setObjectName(QStringLiteral("ManualNavButton"));
    forwardButton->setToolTip(tr("Forward (Alt+Right)"));
    // The history is empty at first; the browser's backwardAvailable and forwardAvailable signals
    // switch the buttons from then on.
    backButton->setEnabled(false);
    forwardButton->setEnabled(false);
    matchLabel = new QLabel(this);
    matchLabel->setObjectName(QStringLiteral("manualMatchLabel"));
    matchLabel->setMinimumWidth(90);
    matchLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    search = new QLineEdit(this);
    search->setObjectName(QStringLiteral("manualSearch"));
    search->setPlaceholderText(tr("Search the manual\u2026 (Ctrl+F)"));
    search->setClearButtonEnabled(true);
    search->setMinimumWidth(260);
    search->setToolTip(
        tr("Enter / F3: next match \u00b7 Shift+Enter / Shift+F3: previous match"));
    search->installEventFilter(this);
    top->addWidget(backButton);
    top->addWidget(forwardButton);
    top->addStretch();
    top->addWidget(matchLabel);
    top->addSpacing(8);
    top->addWidget(search);
    layout->addLayout(top);

    auto *splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setChildrenCollapsible(false);
    nav = new QListWidget(splitter);
    nav->setObjectName(QStringLiteral("manualNav"));
    for (const ManualSection &section : manualSections) {
        auto *item = new QListWidgetItem(tr(section.title), nav);
        // The anchor travels with the row: a click reads it to navigate, and syncNavigation
        // compares it to find the row.
        item->setData(Qt::UserRole, QString::fromLatin1(section.anchor));
    }
    nav->setMinimumWidth(200);
    nav->setMaximumWidth(280);
    browser = new QTextBrowser(splitter);
    browser->setObjectName(QStringLiteral("manualBrowser"));
    browser->setOpenExternalLinks(true);
    splitter->addWidget(nav);
    splitter->addWidget(browser);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    layout->addWidget(splitter, 1);
    browser->setSource(QUrl(QString::fromLatin1(manualUrl)));
    // Wheel events go to the viewport of a scroll area, so the filter has to be installed there
    // and not on the browser.
    browser->viewport()->installEventFilter(this);

    auto *bottom = new QHBoxLayout;
    auto *smaller = new QPushButton(QStringLiteral("A\u2212"), this);
    smaller->setObjectName(QStringLiteral("ManualZoomButton"));
    smaller->setToolTip(tr("Smaller text (Ctrl+Minus, or Ctrl + mouse wheel)"));
    auto *larger = new QPushButton(QStringLiteral("A+"), this);
    larger->setObjectName(QStringLiteral("ManualZoomButton"));
    larger->setToolTip(tr("Larger text (Ctrl+Plus, or Ctrl + mouse wheel)"));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    bottom->addWidget(smaller);
    bottom->addWidget(larger);
    bottom->addStretch();
    bottom->addWidget(buttons);
    layout->addLayout(bottom);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);

    // Only a click navigates; moving the current row with the keyboard does not.
    connect(nav, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        openAnchor(item->data(Qt::UserRole).toString());
    });
    connect(backButton, &QPushButton::clicked, browser, &QTextBrowser::backward);
    connect(forwardButton, &QPushButton::clicked, browser, &QTextBrowser::forward);
    connect(browser, &QTextBrowser::backwardAvailable, backButton, &QWidget::setEnabled);
    connect(browser, &QTextBrowser::forwardAvailable, forwardButton, &QWidget::setEnabled);
    // Back, Forward and links inside the text do not pass through openAnchor; this connection
    // keeps the section list right for them.
    connect(browser, &QTextBrowser::sourceChanged, this,
            [this](const QUrl &url) { syncNavigation(url.fragment()); });
    connect(search, &QLineEdit::textChanged, this, &ManualDialog::onSearchTextChanged);
    connect(smaller, &QPushButton::clicked, this, [this] { setTextSize(textSizePx - 1); });
    connect(larger, &QPushButton::clicked, this, [this] { setTextSize(textSizePx + 1); });

    // Each shortcut belongs to the dialog and works while its window is active, whichever child
    // has the focus.
    auto shortcut = [this](const QKeySequence &keys, auto action) {
        auto *s = new QShortcut(keys, this);
        s->setContext(Qt::WindowShortcut);
        connect(s, &QShortcut::activated, this, action);
    };
    shortcut(QKeySequence::ZoomIn, [this] { setTextSize(textSizePx + 1); });
    // On keyboards where plus is Shift and equals, this enlarges the text without Shift.
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Equal), [this] { setTextSize(textSizePx + 1); });
    shortcut(QKeySequence::ZoomOut, [this] { setTextSize(textSizePx - 1); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_0), [this] { setTextSize(defaultTextSize); });
    shortcut(QKeySequence(Qt::ALT | Qt::Key_Left), [this] { browser->backward(); });
    shortcut(QKeySequence(Qt::ALT | Qt::Key_Right), [this] { browser->forward(); });
    shortcut(QKeySequence::Find, [this] {
        search->setFocus(Qt::ShortcutFocusReason);
        // Selecting the old text lets the next typed character replace it.
        search->selectAll();
    });
    shortcut(QKeySequence::FindNext, [this] { findNext(false); });
    shortcut(QKeySequence::FindPrevious, [this] { findNext(true); });

    // textSizePx is still 0, which is outside the limits, so this first call always applies a
    // style sheet. Without a store the default 16 is used; a stored value that is not a number
    // reads as 0 and becomes 11.
    QSettings *settings = CommunicationSettings::instance()->store();
    setTextSize(settings ? settings->value(QString::fromLatin1(textSizeKey), defaultTextSize).toInt()
                         : defaultTextSize);
}

void ManualDialog::openAnchor(const QString &anchor)
{
    QUrl url(QString::fromLatin1(manualUrl));
    url.setFragment(anchor);
    browser->setSource(url);
    // Selects the row without relying on sourceChanged. If that signal fires as well, the same row
    // is just set again.
    syncNavigation(anchor);
}

// Runs on each change of the search text. The cursor goes back to the start first, so that a
// longer word is searched from the top and not from the match of the shorter one. An emptied field
// removes the highlights and the count.
void ManualDialog::onSearchTextChanged()
{
    QTextCursor cursor(browser->document());
    cursor.movePosition(QTextCursor::Start);
    browser->setTextCursor(cursor);
    updateHighlights();
    if (!search->text().isEmpty())
        findNext(false);
}

// Collects all matches as extra selections, which colour the text without changing the document or
// the reader's cursor.
void ManualDialog::updateHighlights()
{
    const QString text = search->text();
    QList<QTextEdit::ExtraSelection> selections;
    if (!text.isEmpty()) {
        QTextCharFormat format;
        format.setBackground(QBrush(QColor(158, 219, 227, 70)));
        QTextDocument *document = browser->document();
        QTextCursor cursor(document);
        while (true) {
            // Each search continues behind the previous match, so matches do not overlap: "aa" in
            // "aaaa" counts 2. A null cursor ends the loop.
            cursor = document->find(text, cursor);
            if (cursor.isNull())
                break;
            selections.append(QTextEdit::ExtraSelection{cursor, format});
        }
    }
    // This replaces the whole previous list, so an empty one clears the old highlights.
    browser->setExtraSelections(selections);
    if (text.isEmpty())
        matchLabel->clear();
    else if (selections.isEmpty())
        matchLabel->setText(tr("No matches"));
    else if (selections.size() == 1)
        matchLabel->setText(tr("1 match"));
    else
        matchLabel->setText(tr("%1 matches").arg(selections.size()));
}

// Moves to the next or previous match from the browser's cursor and wraps around once at the end
// of the text.
void ManualDialog::findNext(bool backward)
{
    const QString text = search->text();
    if (text.isEmpty())
        return;
    const QTextDocument::FindFlags flags =
        backward ? QTextDocument::FindBackward : QTextDocument::FindFlags();
    if (browser->find(text, flags))
        return;
    // Nothing was left in this direction, so the search restarts from the other end: after the
    // last of three matches comes the first. If the text does not occur at all, the second attempt
    // fails too and the loop is not repeated.
    QTextCursor cursor = browser->textCursor();
    cursor.movePosition(backward ? QTextCursor::End : QTextCursor::Start);
    browser->setTextCursor(cursor);
    browser->find(text, flags);
}

// Selects the first row with this anchor. Unknown anchors, such as "top", keep the current row.
// Setting the row does not emit itemClicked, so this cannot navigate again.
void ManualDialog::syncNavigation(const QString &anchor)
{
    for (int row = 0; row < nav->count(); ++row) {
        if (nav->item(row)->data(Qt::UserRole).toString() == anchor) {
            nav->setCurrentRow(row);
            return;
        }
    }
}

void ManualDialog::setTextSize(int pixels)
{
    // Values beyond a limit are pulled back to it: at 32, a request for 33 becomes 32, equals the
    // current size and returns without touching the style sheet or the settings.
    const int size = qMax(smallestTextSize, qMin(pixels, largestTextSize));
    if (size == textSizePx)
        return;
    textSizePx = size;
    browser->setStyleSheet(
        QStringLiteral("QTextBrowser#manualBrowser { font-size: %1px; }").arg(size));
    // Stored at every change, so the next window opens with this size. The store may be null, and
    // then the size lasts only as long as the window.
    if (QSettings *settings = CommunicationSettings::instance()->store())
        settings->setValue(QString::fromLatin1(textSizeKey), size);
}

bool ManualDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == search && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            findNext(key->modifiers() & Qt::ShiftModifier);
            // Consumed here, because Enter passed on to the dialog could press one of its buttons.
            return true;
        }
    }
    if (watched == browser->viewport() && event->type() == QEvent::Wheel) {
        const auto *wheel = static_cast<QWheelEvent *>(event);
        if (wheel->modifiers() & Qt::ControlModifier) {
            // One notch of a usual wheel is 120, so 240 enlarges by 2 pixels and -120 shrinks by
            // 1.
            const int steps = wheel->angleDelta().y() / 120;
            if (steps != 0)
                setTextSize(textSizePx + steps);
            // Ctrl+wheel is consumed even without a full step, so the browser neither scrolls nor
            // applies its own zoom.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
