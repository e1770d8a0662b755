// The sidebar part of MainWindow: rows of interfaces and nodes, their switches and menus, the
// hint line and the sidebar modes.

#include "MainWindow.h"

#include "PlainText.h"

#include "AppHooks.h"
#include "CommunicationSettings.h"
#include "Constants.h"
#include "DiscoveryMenuControls.h"
#include "InterfaceHelp.h"
#include "InterfaceKind.h"
#include "MenuButton.h"
#include "MenuGuard.h"
#include "NodeRowDelegate.h"
#include "Quaysight.h"
#include "SerialBusSettings.h"
#include "TabProperties.h"
#include "ToggleSlider.h"

#include <QApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QTextDocument>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QWidgetAction>

#include <limits>
#include <tuple>

namespace {

constexpr int rowHeight = 28;
constexpr int fullWidth = 300;
constexpr int compactWidth = 44;
constexpr int toggleReenableDelayMs = 300;
// How long a switched-on interface may stay without a node row before the hint line speaks up.
// connectTimeoutMs adds sweepMsPerNode to this for each address of a sweep.
constexpr int connectTimeoutBaseMs = 5000;
constexpr int sweepMsPerNode = 500;
// Must match the href prefix written into the texts of noNodesHint, since onSidebarHintLink tells
// the hint's own links from ordinary ones by it.
const QLatin1String settingsLinkScheme("settings:");

// Prefix and icon path of a node row. Both stay empty for a kind that nodeKindLook does not list,
// so such a row shows its bare node id and no icon.
struct NodeKindLook
{
    QString prefix;
    QString icon;
};

// Interfaces are listed by kind, then by name, whatever order they were found in.
std::tuple<int, QString, QString> interfaceSortKey(const QTreeWidgetItem *row)
{
    const QString id = row->data(0, MainWindow::ItemIdRole).toString();
    const SerialBusSettings *settings = CommunicationSettings::instance()->settingsFor(id);
    // Tuples compare field by field, so the type decides first, then the display name, then the
    // id. An interface without settings gets the largest int and sorts behind those that have
    // them.
    return {settings ? settings->interfaceType : std::numeric_limits<int>::max(),
            row->data(0, MainWindow::BaseLabelRole).toString(), id};
}

// What to check differs by the kind of line: a UDP node is reached by address and ports, and
// has no bit rate to match.
QString noNodesHint(const QString &id, const QString &label)
{
    // The lookup may give null, so each special case below tests settings first. An interface
    // without settings falls through to the general text at the end.
    const SerialBusSettings *settings = CommunicationSettings::instance()->settingsFor(id);
    // The hint label renders rich text, so a name or id containing < or & has to be escaped before
    // it goes into the markup or the href.
    const QString name = label.toHtmlEscaped();
    const QString link = id.toHtmlEscaped();
    const int type = settings ? settings->interfaceType : 0;
    if (settings && type == InterfaceKind::udpType) {
        // The arguments go in through one arg() call, which fills all the places in a single pass.
        // With chained calls, a name that itself contains "%2" would swallow the next argument.
        return MainWindow::tr("No nodes found on <b>%1</b>. Check that the node is powered, and "
                              "the IP address (%2) and the RX / TX ports (%3 / %4) in "
                              "<a href=\"settings:%5\">its settings</a>.")
            .arg(name, settings->ipAddress.toString().toHtmlEscaped(),
                 QString::number(settings->rxPort), QString::number(settings->txPort), link);
    }
    if (settings && InterfaceKind::isCan(type)) {
        return MainWindow::tr("No nodes found on <b>%1</b>. Check the bit rate or the discovery "
                              "mode in <a href=\"settings:%2\">its settings</a>.")
            .arg(name, link);
    }
    // Tested ahead of the USB UART case, so an interface that meets both gets the text without a
    // discovery mode. confirmConnect leaves the discovery line out under the same test.
    if (settings && InterfaceKind::isTelemetryProtocol(type, settings->protocol)) {
        return MainWindow::tr("No nodes found on <b>%1</b>. Check the baud rate in "
                              "<a href=\"settings:%2\">its settings</a>.")
            .arg(name, link);
    }
    if (settings && type == InterfaceKind::usbUartType) {
        return MainWindow::tr("No nodes found on <b>%1</b>. Check the baud rate or the "
                              "discovery mode in <a href=\"settings:%2\">its settings</a>.")
            .arg(name, link);
    }
    return MainWindow::tr("No nodes found on <b>%1</b>. Check the baud rate / bit rate or the "
                          "discovery mode in <a href=\"settings:%2\">its settings</a>.")
        .arg(name, link);
}

QString adapterFaultHint(const QString &label, const QString &fault)
{
    return MainWindow::tr("The adapter of <b>%1</b> fails: %2. Switching the interface off and "
                          "on opens its channel again.")
        .arg(label.toHtmlEscaped(), fault.toHtmlEscaped());
}

// The line breaks keep the parts apart: without them id "can1" with node 2 and id "can" with node
// 12 would both begin "can12". The label is part of the key, so a node of another kind at the same
// address does not inherit the number.
QString serialNumberKey(const QString &id, uchar nodeId, const QString &baseLabel)
{
    return id + QLatin1Char('\n') + QString::number(nodeId) + QLatin1Char('\n') + baseLabel;
}

// The cases are the integer values of NodeType::VLMNode, which addMenuItem casts before the call;
// renumbering that enum means renumbering these. The prefix carries its own separator, so kind 1
// with node 5 gives "DCDC | 5".
NodeKindLook nodeKindLook(int kind)
{
    const auto look = [](const char *prefix, const char *icon) {
        return NodeKindLook{QString::fromLatin1(prefix),
                            QStringLiteral(":/resources/icons/") + QLatin1String(icon)};
    };
    switch (kind) {
    case 0:
        return look("Rotek | ", "MotorController.png");
    case 1:
        return look("DCDC | ", "DCDC.png");
    case 2:
        return look("Kestra | ", "ProcessorBoard.png");
    case 3:
        return look("Gateway | ", "Telemetry.png");
    case 4:
        return look("Senvo | ", "IOBoards.png");
    case 5:
        return look("Latchet | ", "IOBoards.png");
    case 6:
        return look("Tarvel | ", "Tarvel.png");
    case 7:
        return look("Modem | ", "Telemetry.png");
    case 8:
        return look("Hollin | ", "ProcessorBoard.png");
    default:
        return {};
    }
}

QColor nodeRowForeground()
{
    QColor colour(QStringLiteral("#E6F4F5"));
    colour.setAlphaF(0.95);
    return colour;
}

// Qt evaluates style-sheet rules when a widget is polished, so a changed dynamic property has no
// visible effect until this runs. It covers the widget alone; repolishRecursively is the one that
// takes in descendants.
void repolish(QWidget *widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

} // namespace

// Needs tree and sidebarHint to exist already, as both are used here without a check. Rows come
// later, through addMenuItem.
void MainWindow::setUpTree()
{
    tree->setObjectName(QStringLiteral("interfaceMenu"));
    tree->setColumnCount(2);
    tree->setHeaderLabels({tr("Name"), tr("Status")});
    tree->header()->hide();
    tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tree->setRootIsDecorated(false);
    tree->setIndentation(10);
    tree->setIconSize(QSize(20, 20));
    tree->setContextMenuPolicy(Qt::CustomContextMenu);
    tree->setUniformRowHeights(false);
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    applyColumnWidths();
    // Set a second time once control is back in the event loop, so the widths also hold after the
    // events pending at construction have been handled.
    QTimer::singleShot(0, this, [this] { applyColumnWidths(); });
    // Without tracking, the view gets mouse moves only while a button is held down, and a plain
    // hover over a row would go unnoticed.
    tree->setMouseTracking(true);
    tree->setProperty("helpAnchor", QStringLiteral("sidebar"));

    rowDelegate = new NodeRowDelegate(tree);
    // Node rows have no button widget; the delegate reports a click with the button's rectangle.
    // Its left edge and vertical centre lie inside the row, so onTreeContextMenu finds the same
    // row again with itemAt().
    rowDelegate->menuButtonClicked = [this](const QRect &button) {
        onTreeContextMenu(QPoint(button.left(), button.center().y()));
    };
    tree->setItemDelegateForColumn(0, rowDelegate);

    connect(tree, &QTreeWidget::customContextMenuRequested, this, &MainWindow::onTreeContextMenu);
    connect(tree, &QTreeWidget::itemClicked, this, &MainWindow::onTreeItemClicked);
    // Brings in the keyboard as well. Where a platform sends both signals for one click, the
    // second call merely selects the tab that is already current.
    connect(tree, &QTreeWidget::itemActivated, this, &MainWindow::onTreeItemClicked);

    sidebarHint->setObjectName(QStringLiteral("SidebarHint"));
    sidebarHint->setWordWrap(true);
    sidebarHint->setTextFormat(Qt::RichText);
    sidebarHint->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    // With external links opened by the label itself, linkActivated would not be emitted and
    // onSidebarHintLink would never see a click.
    sidebarHint->setOpenExternalLinks(false);
    sidebarHint->hide();
    connect(sidebarHint, &QLabel::linkActivated, this, &MainWindow::onSidebarHintLink);
}

void MainWindow::applyColumnWidths()
{
    // The compact name column is as wide as the compact sidebar, 44 pixels, which leaves room for
    // the icon and none for the switch column.
    const bool full = sidebarMode == Full;
    tree->setColumnWidth(0, full ? 220 : 44);
    tree->setColumnWidth(1, full ? 50 : 0);
}

void MainWindow::onSidebarHintLink(const QString &link)
{
    if (link.startsWith(settingsLinkScheme)) {
        // The interface's settings page opens here once the settings dialog is part of the
        // program.
        return;
    }
    QDesktopServices::openUrl(QUrl(link));
}

// --- Rows -------------------------------------------------------------------------------------

QTreeWidgetItem *MainWindow::firstInterfaceRow(const QString &id) const
{
    // Returns the uppermost match. addMenuItem does not look for an id that is already listed, so
    // callers rely on an interface being added once; removeMenuItem by id deletes every match.
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem *row = tree->topLevelItem(i);
        if (row->data(0, ItemIdRole).toString() == id)
            return row;
    }
    return nullptr;
}

QTreeWidgetItem *MainWindow::findNodeRow(const QString &interfaceId, quint8 nodeId) const
{
    QTreeWidgetItem *interfaceRow = firstInterfaceRow(interfaceId);
    if (!interfaceRow)
        return nullptr;
    for (int i = 0; i < interfaceRow->childCount(); ++i) {
        QTreeWidgetItem *row = interfaceRow->child(i);
        // ItemIdRole has two meanings: on a top-level row it is the interface id as a string, on a
        // child row the node id as an int. Code that reads it has to know which level it is on.
        if (row->data(0, ItemIdRole).toInt() == nodeId)
            return row;
    }
    return nullptr;
}

QString MainWindow::nodeRowLabel(const QTreeWidgetItem *row) const
{
    if (!row)
        return QString();
    const QString base = row->data(0, BaseLabelRole).toString();
    const QVariant serial = row->data(0, SerialNumberRole);
    // An invalid variant means that no number has been read yet. Zero is a valid value and would
    // be shown as "SN 0".
    if (!serial.isValid())
        return base;
    // For base "DCDC | 5" and serial number 1234 this gives "DCDC | 5 | SN 1234". Both arguments
    // go in with one call, so a percent sign in the base label is left as it is.
    return QStringLiteral("%1 | SN %2").arg(base, QString::number(serial.toUInt()));
}

QString MainWindow::nodeLabel(const QString &interfaceId, quint8 nodeId) const
{
    // Gives an empty string when the interface or the node has no row, because nodeRowLabel
    // accepts null.
    return nodeRowLabel(findNodeRow(interfaceId, nodeId));
}

// Compares addresses and never dereferences the argument, so it can be asked about a row that may
// have been deleted. Callers use it after anything that can run foreign code: a dialog, a menu or
// an emitted signal.
bool MainWindow::isLiveRow(const QTreeWidgetItem *row) const
{
    if (!row)
        return false;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *interfaceRow = tree->topLevelItem(i);
        if (interfaceRow == row)
            return true;
        for (int j = 0; j < interfaceRow->childCount(); ++j) {
            if (interfaceRow->child(j) == row)
                return true;
        }
    }
    return false;
}

// Finds the row from one of its cell widgets. The button and switch handlers hold a guarded
// pointer to their cell instead of a row pointer: the pointer turns null when the cell is
// destroyed, and the answer here is then null too.
QTreeWidgetItem *MainWindow::rowForCell(const QWidget *cell) const
{
    if (!cell)
        return nullptr;
    const auto holds = [this, cell](QTreeWidgetItem *row) {
        return tree->itemWidget(row, 0) == cell || tree->itemWidget(row, 1) == cell;
    };
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem *interfaceRow = tree->topLevelItem(i);
        if (holds(interfaceRow))
            return interfaceRow;
        for (int j = 0; j < interfaceRow->childCount(); ++j) {
            if (holds(interfaceRow->child(j)))
                return interfaceRow->child(j);
        }
    }
    return nullptr;
}

ToggleSlider *MainWindow::rowToggle(const QTreeWidgetItem *row) const
{
    if (!row)
        return nullptr;
    // The cast is needed because itemWidget() takes a non-const item although it changes nothing.
    // The switch is found by the object name that createRowToggle gives it, so the two names must
    // stay equal.
    QWidget *cell = tree->itemWidget(const_cast<QTreeWidgetItem *>(row), 1);
    return cell ? cell->findChild<ToggleSlider *>(QStringLiteral("connectToggle")) : nullptr;
}

void MainWindow::addMenuItem(const QString &id, const QString &prettyId, const QString &menuItem)
{
    Q_UNUSED(menuItem)
    auto *row = new QTreeWidgetItem;
    // The id and the label must be in place before interfaceSortKey reads them from the row below.
    row->setData(0, ItemIdRole, id);
    row->setData(0, ConnectedRole, false);
    row->setData(0, BaseLabelRole, prettyId);
    // Same order at every start; rows of equal rank keep the order they came in.
    const auto key = interfaceSortKey(row);
    // Walks up from the end while the new key is strictly smaller. For rows of types 1, 2 and 4, a
    // new type 2 row with a later name passes the 4, stops at the 2 and goes in at index 2.
    int index = tree->topLevelItemCount();
    while (index > 0 && key < interfaceSortKey(tree->topLevelItem(index - 1)))
        --index;
    tree->insertTopLevelItem(index, row);
    row->setSizeHint(0, QSize(0, rowHeight));
    // The row has to be in the tree by now, since setItemWidget works on items of the view.
    // applyRowLook comes last because it shows or hides the cells that this call and
    // createRowToggle make.
    createInterfaceRowWidget(row, QIcon(QStringLiteral(":/resources/icons/network-wired.png")),
                             prettyId);
    updateSidebarHint();
    createRowToggle(row);
    applyRowLook(row);
}

void MainWindow::addMenuItem(const QString &id, NodeType::VLMNode nodeType, uchar nodeId)
{
    QTreeWidgetItem *interfaceRow = firstInterfaceRow(id);
    // Nodes are listed only under a switched-on interface.
    if (!interfaceRow || !interfaceRow->data(0, ConnectedRole).toBool())
        return;

    // A node that is announced again reuses its row: label and icon are refreshed below, while the
    // switch, the connected state and the serial number stay as they are.
    QTreeWidgetItem *row = findNodeRow(id, nodeId);
    const bool isNew = !row;
    if (isNew) {
        // Nodes by address, whatever order they were heard in.
        row = new QTreeWidgetItem;
        // With children 3, 7 and 12, node 9 starts at index 3, passes the 12 and stops at the 7,
        // so it goes in at index 2.
        int index = interfaceRow->childCount();
        while (index > 0 && interfaceRow->child(index - 1)->data(0, ItemIdRole).toInt() > nodeId)
            --index;
        interfaceRow->insertChild(index, row);
    }

    const NodeKindLook look = nodeKindLook(int(nodeType));
    const QString baseLabel = look.prefix + QString::number(nodeId);
    row->setIcon(0, look.icon.isEmpty() ? QIcon() : QIcon(look.icon));
    row->setSizeHint(0, QSize(0, rowHeight));
    row->setData(0, BaseLabelRole, baseLabel);
    // The lookup needs the finished base label, as that is part of the key. A miss stores an
    // invalid variant, which nodeRowLabel takes as "no number yet".
    if (isNew) {
        const auto known = knownSerialNumbers.constFind(serialNumberKey(id, nodeId, baseLabel));
        row->setData(0, SerialNumberRole,
                     known == knownSerialNumbers.constEnd() ? QVariant() : QVariant(*known));
    }
    row->setData(0, ItemIdRole, int(nodeId));
    row->setData(0, InterfaceIdRole, id);
    row->setForeground(0, QBrush(nodeRowForeground()));
    if (isNew)
        createRowToggle(row);
    applyRowLook(row);

    tree->viewport()->update();
    interfaceRow->setExpanded(true);
    updateSidebarHint();
}

void MainWindow::removeMenuItem(const QString &id)
{
    // Runs downwards because deleting an item takes it out of the tree and shifts those below it.
    // The node rows are children of the item and go with it.
    for (int i = tree->topLevelItemCount() - 1; i >= 0; --i) {
        QTreeWidgetItem *row = tree->topLevelItem(i);
        if (row->data(0, ItemIdRole).toString() == id)
            delete row;
    }
    // trackInterfaceConnect keeps a start time that is already there, so a leftover one would make
    // an interface that comes back look timed out at once. The known serial numbers are kept on
    // purpose of the next row for the same node.
    connectStartTimes.remove(id);
    interfaceFaults.remove(id);
    updateSidebarHint();
}

void MainWindow::removeMenuItem(const QString &id, uchar nodeId)
{
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem *interfaceRow = tree->topLevelItem(i);
        if (interfaceRow->data(0, ItemIdRole).toString() != id)
            continue;
        for (int j = interfaceRow->childCount() - 1; j >= 0; --j) {
            QTreeWidgetItem *row = interfaceRow->child(j);
            if (row->data(0, ItemIdRole).toInt() == nodeId)
                delete row;
        }
    }
    // The interface keeps its start time here. If its last node goes after the time-out has
    // passed, the hint about missing nodes therefore appears at once, without a new wait.
    updateSidebarHint();
}

void MainWindow::createInterfaceRowWidget(QTreeWidgetItem *row, const QIcon &icon,
                                          const QString &prettyId)
{
    auto *cell = new QWidget;
    cell->setObjectName(QStringLiteral("interfaceNameCell"));
    cell->setAutoFillBackground(false);
    cell->setAttribute(Qt::WA_StyledBackground, false);
    cell->setToolTip(plainToolTip(prettyId));
    auto *layout = new QHBoxLayout(cell);
    layout->setContentsMargins(0, 0, 4, 0);
    layout->setSpacing(6);
    layout->setAlignment(Qt::AlignVCenter);

    auto *iconLabel = new QLabel(cell);
    iconLabel->setObjectName(QStringLiteral("interfaceNameIcon"));
    iconLabel->setFixedSize(20, 20);
    iconLabel->setPixmap(icon.pixmap(20, 20));
    layout->addWidget(iconLabel);

    auto *nameLabel = new QLabel(cell);
    nameLabel->setObjectName(QStringLiteral("interfaceNameLabel"));
    // The label's default is to detect the format, and a name that looks like markup would then be
    // rendered as rich text.
    nameLabel->setTextFormat(Qt::PlainText);
    nameLabel->setText(prettyId);
    nameLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The style sheet takes the colour as numbers from 0 to 255, alpha included: "#9FBFC4" at 0.55
    // becomes rgba(159, 191, 196, 140).
    QColor colour(QStringLiteral("#9FBFC4"));
    colour.setAlphaF(0.55);
    nameLabel->setStyleSheet(QStringLiteral("background: transparent; color: rgba(%1, %2, %3, %4);")
                                 .arg(colour.red())
                                 .arg(colour.green())
                                 .arg(colour.blue())
                                 .arg(colour.alpha()));
    layout->addWidget(nameLabel, 1);

    // applyRowLook looks for a child named "TreeMenuButton" to hide it in compact mode, so the
    // name has to be the same in both places.
    QPushButton *menuButton = makeTabMenuButton(
        cell, QStringLiteral("TreeMenuButton"),
        tr("Interface menu: Message Monitor, Real Time Trend, discovery mode, settings... (or "
           "right-click the row)"));
    layout->addWidget(menuButton);
    const QPointer<QWidget> guardedCell(cell);
    connect(menuButton, &QPushButton::clicked, this, [this, guardedCell, menuButton] {
        // The row is looked up at the time of the click. When one is found, the cell is alive, and
        // so is the button, which is its child.
        QTreeWidgetItem *owner = rowForCell(guardedCell);
        if (!owner)
            return;
        const int x = menuButton->mapTo(tree->viewport(), QPoint(0, 0)).x();
        // The height comes from the row and not from the button, so the point is sure to lie on
        // this row when onTreeContextMenu looks it up.
        const int y = tree->visualItemRect(owner).center().y();
        onTreeContextMenu(QPoint(x, y));
    });

    // The tree takes ownership of the cell and deletes it along with the row, which is what clears
    // the guarded pointers.
    tree->setItemWidget(row, 0, cell);
}

void MainWindow::createRowToggle(QTreeWidgetItem *row)
{
    auto *cell = new QWidget;
    cell->setObjectName(QStringLiteral("connectCell"));
    cell->setAutoFillBackground(false);
    cell->setAttribute(Qt::WA_StyledBackground, false);
    auto *layout = new QHBoxLayout(cell);
    layout->setContentsMargins(4, 0, 4, 0);
    layout->setSpacing(0);
    layout->setAlignment(Qt::AlignCenter);

    auto *toggle = new ToggleSlider(cell);
    toggle->setObjectName(QStringLiteral("connectToggle"));
    toggle->setFixedSize(40, 20);
    toggle->setAttribute(Qt::WA_StyledBackground, false);
    toggle->setAutoFillBackground(false);
    toggle->setToolTip(toggle->value() == 1 ? tr("Disconnect") : tr("Connect"));
    layout->addWidget(toggle);
    tree->setItemWidget(row, 1, cell);

    // Queued, so that a question box opened by the switch never runs inside the switch's own
    // event handler (the row and its switch may go away while the box is open).
    const QPointer<QWidget> guardedCell(cell);
    connect(
        toggle, &ToggleSlider::toggled, this,
        [this, guardedCell](bool on) {
            // Between the click and this queued call the row may have been deleted; the guarded
            // cell is then null, no owner is found and the switch has no effect.
            if (QTreeWidgetItem *owner = rowForCell(guardedCell))
                setRowConnected(owner, on);
        },
        Qt::QueuedConnection);
}

void MainWindow::refreshRow(QTreeWidgetItem *row, bool on)
{
    ToggleSlider *toggle = rowToggle(row);
    if (!toggle)
        return;
    // The switch is set here to follow a state. Were toggled emitted, it would come back through
    // setRowConnected and be taken for a request by the user to connect or disconnect.
    const QSignalBlocker block(toggle);
    const int value = on ? 1 : 0;
    if (toggle->value() != value)
        toggle->setValue(value);
    toggle->updateOnProperty(toggle->value());
}

void MainWindow::setNodeToggleEnabled(QTreeWidgetItem *row, bool enabled)
{
    ToggleSlider *toggle = rowToggle(row);
    if (!toggle)
        return;
    toggle->setEnabled(enabled);
    // A property for the style sheet to select on, which is why the repolish has to follow.
    toggle->setProperty("connecting", !enabled);
    repolish(toggle);
    if (!enabled)
        toggle->setToolTip(tr("Connecting..."));
    else
        toggle->setToolTip(toggle->value() == 1 ? tr("Disconnect") : tr("Connect"));
}

// --- Switching --------------------------------------------------------------------------------

void MainWindow::setRowConnected(QTreeWidgetItem *row, bool on)
{
    // The one path by which the user's switch, the row menu and disconnectInterfaceById change a
    // connection. It emits the request first and stores the new state afterwards, if the row is
    // still there.
    if (!isLiveRow(row))
        return;
    if (QTreeWidgetItem *interfaceRow = row->parent()) {
        const QString id = interfaceRow->data(0, ItemIdRole).toString();
        const int nodeId = row->data(0, ItemIdRole).toInt();
        if (on)
            emit connectNode(id, nodeId);
        else
            emit disconnectNode(id, nodeId);
    } else {
        const QString id = row->data(0, ItemIdRole).toString();
        if (on) {
            const bool confirmed = confirmConnect(id);
            // The question box runs its own event loop: the interface may have gone meanwhile.
            if (!isLiveRow(row))
                return;
            if (!confirmed) {
                // The user has already moved the switch to on, so a refusal has to put it back.
                // refreshRow does that without a signal, and no disconnect request follows.
                row->setData(0, ConnectedRole, false);
                refreshRow(row, false);
                return;
            }
            emit connectInterface(id);
            // If a slot of connectInterface has already reported the connection through
            // setInterfaceConnectedState, the start time exists and this call leaves it alone.
            trackInterfaceConnect(id, true);
        } else {
            connectStartTimes.remove(id);
            updateSidebarHint();
            // The node rows go before disconnectInterface is emitted, so its slots find none of
            // them left. The loop runs downwards because each deletion shortens the child list.
            for (int i = row->childCount() - 1; i >= 0; --i)
                delete row->child(i);
            emit disconnectInterface(id);
        }
    }
    // Slots connected directly have run by now and may have removed the row, so it must be checked
    // again before it is written to.
    if (!isLiveRow(row))
        return;
    row->setData(0, ConnectedRole, on);
    refreshRow(row, on);
}

// Returns true when connecting may go ahead. It can block in a message box or in the settings,
// during which rows may disappear, so the caller has to check its row afterwards.
bool MainWindow::confirmConnect(const QString &id)
{
    CommunicationSettings *store = CommunicationSettings::instance();
    SerialBusSettings *settings = store->settingsFor(id);
    // Comes before the test for checked settings, so an interface held by the loader is refused
    // even if the user has confirmed its settings earlier.
    if (settings && settings->heldByFirmwareLoader) {
        QMessageBox box(QMessageBox::Information, tr("Interface in use"),
                        tr("%1 is in use by the Firmware Loader. Release it there (or close the "
                           "Firmware Loader tab) first.")
                            .arg(settings->prettyId),
                        QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        box.exec();
        return false;
    }
    // Without settings there is nothing to show for checking, so the connection goes ahead
    // unasked.
    if (store->isUserConfigured(id) || !settings)
        return true;

    QStringList lines;
    const int type = settings->interfaceType;
    if (InterfaceKind::isCan(type)) {
        lines << tr("Bit rate: %1").arg(settings->baudRate);
    } else if (type == InterfaceKind::udpType) {
        lines << tr("IP address: %1").arg(settings->ipAddress.toString());
        lines << tr("RX / TX port: %1 / %2")
                     .arg(QString::number(settings->rxPort), QString::number(settings->txPort));
    } else {
        const int protocol = InterfaceKind::effectiveProtocol(type, settings->protocol);
        lines << tr("Protocol: %1").arg(Constants::protocolNames.value(protocol));
        lines << tr("Baud rate: %1").arg(settings->baudRate);
    }
    if (!InterfaceKind::isTelemetryProtocol(type, settings->protocol)) {
        // Sweep takes precedence when both flags are set; passive is what remains when neither is.
        const QString mode = settings->enableSweep       ? tr("Sweep")
                             : settings->enableBroadcast ? tr("Broadcast")
                                                         : tr("Passive");
        lines << tr("Discovery: %1").arg(mode);
    }

    QMessageBox box(
        QMessageBox::Question, tr("Check communication settings"),
        tr("The communication settings for %1 haven't been checked yet.").arg(settings->prettyId),
        QMessageBox::NoButton, this);
    box.setTextFormat(Qt::PlainText);
    // The text indents the first entry and the join string indents those after it, so the list
    // lines up.
    box.setInformativeText(tr("It will connect with:\n  %1\n\nIf these don't match the node, no "
                              "nodes will be detected.")
                               .arg(lines.join(QStringLiteral("\n  "))));
    QPushButton *openSettings = box.addButton(tr("Open Settings..."), QMessageBox::AcceptRole);
    QPushButton *connectAnyway = box.addButton(tr("Connect Anyway"), QMessageBox::ActionRole);
    QPushButton *cancel = box.addButton(QMessageBox::Cancel);
    // Enter leads to the settings, while Escape or closing the box counts as Cancel and ends in
    // the refusal at the bottom.
    box.setDefaultButton(openSettings);
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() == connectAnyway) {
        // Remembers the answer, so the next connect returns early above and does not ask again.
        store->markUserConfigured(id);
        return true;
    }
    if (box.clickedButton() == openSettings && manager) {
        manager->editInterfaceSettings(id);
        // The store decides, not the fact that the settings were opened: if the interface is still
        // not marked as configured afterwards, it stays off.
        return store->isUserConfigured(id);
    }
    return false;
}

// --- States reported from outside ---------------------------------------------------------------

void MainWindow::setInterfaceConnectedState(const QString &id, bool connected)
{
    // Follows a state that was reached elsewhere: it updates the row and the time-out and emits no
    // request, unlike setRowConnected.
    QTreeWidgetItem *row = firstInterfaceRow(id);
    if (!row)
        return;
    row->setData(0, ConnectedRole, connected);
    refreshRow(row, connected);
    trackInterfaceConnect(id, connected);
}

void MainWindow::disconnectInterfaceById(const QString &id)
{
    QTreeWidgetItem *row = firstInterfaceRow(id);
    // Goes through setRowConnected, so the node rows are dropped and disconnectInterface is
    // emitted. Nothing happens when the interface is already off.
    if (row && row->data(0, ConnectedRole).toBool())
        setRowConnected(row, false);
}

void MainWindow::setNodeConnectedState(const QString &id, int nodeId, bool connected)
{
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem *interfaceRow = tree->topLevelItem(i);
        if (interfaceRow->data(0, ItemIdRole).toString() != id)
            continue;
        for (int j = 0; j < interfaceRow->childCount(); ++j) {
            QTreeWidgetItem *row = interfaceRow->child(j);
            if (row->data(0, ItemIdRole).toInt() == nodeId) {
                row->setData(0, ConnectedRole, connected);
                refreshRow(row, connected);
                return;
            }
        }
    }
}

void MainWindow::setNodeConnecting(const QString &id, int nodeId, bool connecting)
{
    // The casts to quint8 below would wrap an id outside this range, so that 256 would address
    // node 0.
    if (nodeId < 0 || nodeId > 255)
        return;
    if (connecting) {
        if (QTreeWidgetItem *row = findNodeRow(id, quint8(nodeId))) {
            // The row counts as connected while the attempt is still running, and the end of the
            // attempt does not take that back. A failure has to be reported through
            // setNodeConnectedState.
            row->setData(0, ConnectedRole, true);
            refreshRow(row, true);
            setNodeToggleEnabled(row, false);
            statusBar()->showMessage(tr("Connecting %1 ...").arg(nodeRowLabel(row)));
        }
        // Override cursors form a stack, so each call with true needs one with false for a valid
        // node id. This is set even when the node has no row, because the restore below does not
        // look for one either.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // The GUI thread stays busy while the node's page is built: show the state now.
        tree->viewport()->repaint();
        // repaint() draws immediately, whereas update() would wait for the event loop, which does
        // not run while the thread is busy.
        statusBar()->repaint();
        return;
    }
    QApplication::restoreOverrideCursor();
    statusBar()->clearMessage();
    // The short delay lets clicks that piled up while the thread was busy meet a switch that is
    // still disabled. The row is looked up again when the timer fires, since it may have been
    // removed or replaced by then.
    QTimer::singleShot(toggleReenableDelayMs, this, [this, id, nodeId] {
        if (QTreeWidgetItem *row = findNodeRow(id, quint8(nodeId)))
            setNodeToggleEnabled(row, true);
    });
}

void MainWindow::setNodeSerialNumber(const QString &id, uchar nodeId, uint serialNumber)
{
    QTreeWidgetItem *row = findNodeRow(id, nodeId);
    if (!row)
        return;
    // Stored first, because applyRowLook and the nodeRowLabel call for the tabs both build their
    // text from this role.
    row->setData(0, SerialNumberRole, serialNumber);
    knownSerialNumbers.insert(serialNumberKey(id, nodeId, row->data(0, BaseLabelRole).toString()),
                              serialNumber);
    applyRowLook(row);
    retitleNodeTabs(id, nodeId, nodeRowLabel(row));
}

// --- Row menu -----------------------------------------------------------------------------------

void MainWindow::onTreeContextMenu(const QPoint &pos)
{
    // The position is in viewport coordinates, which is what itemAt() expects and what is mapped
    // to the screen when the menu opens. Callers other than the tree must supply the same.
    QTreeWidgetItem *row = tree->itemAt(pos);
    if (!row)
        return;
    tree->setCurrentItem(row);
    const bool connected = row->data(0, ConnectedRole).toBool();

    QMenu menu(this);
    QAction *connectAction = menu.addAction(tr("Connect"));
    connectAction->setEnabled(!connected);
    QAction *disconnectAction = menu.addAction(tr("Disconnect"));
    disconnectAction->setEnabled(connected);

    if (QTreeWidgetItem *interfaceRow = row->parent()) {
        const QString key = nodeTabKey(interfaceRow->data(0, ItemIdRole).toString(),
                                       row->data(0, ItemIdRole).toInt());
        if (QMenu *nodeMenu = nodeMenuFor(key)) {
            menu.addSeparator();
            // The actions still belong to the node's own menu and are merely shown here as well,
            // so they outlive this temporary menu and keep their own handlers.
            menu.addActions(nodeMenu->actions());
        }
    } else {
        // A copy that the handlers below capture by value; they do not depend on the row still
        // being there when they run.
        const QString id = row->data(0, ItemIdRole).toString();
        menu.addSeparator();
        QAction *monitor = menu.addAction(QIcon(QStringLiteral(":/resources/icons/monitor.png")),
                                          tr("Message Monitor"));
        connect(monitor, &QAction::triggered, this, [this, id] { emit openMessageMonitor(id); });
        QAction *custom = menu.addAction(QIcon(QStringLiteral(":/resources/icons/message.png")),
                                         tr("Custom messages"));
        custom->setEnabled(connected);
        connect(custom, &QAction::triggered, this, [this, id] { emit openCustomMessages(id); });
        QAction *script =
            menu.addAction(QIcon(QStringLiteral(":/resources/icons/script.png")), tr("Script"));
        script->setEnabled(connected);
        connect(script, &QAction::triggered, this, [this, id] { emit openScript(id); });
        if (AppHooks::installed().trend) {
            QAction *trend = menu.addAction(QIcon(QStringLiteral(":/resources/icons/trend.png")),
                                            tr("Real Time Trend"));
            trend->setEnabled(connected);
            connect(trend, &QAction::triggered, this, [this, id] { emit openPlot(id); });
        }
        menu.addSeparator();
        // Discovery can be changed while the interface is off, the same condition as for the
        // settings entry below.
        addDiscoveryControls(&menu, id, !connected);
        menu.addSeparator();
        QAction *settingsAction = menu.addAction(
            QIcon(QStringLiteral(":/resources/icons/settings.png")), tr("Settings…"));
        settingsAction->setEnabled(!connected);
        connect(settingsAction, &QAction::triggered, this, [this, id] {
            if (manager)
                manager->showCommunicationSettings(id);
        });
    }

    QAction *chosen = MenuGuard::exec(&menu, tree->viewport()->mapToGlobal(pos));
    // The menu runs its own event loop: the row may have gone meanwhile.
    if (!chosen || !isLiveRow(row))
        return;
    // Connect and Disconnect are handled here, after the menu has closed, because setRowConnected
    // may open a question box. The other entries act through their own triggered signals.
    if (chosen == connectAction)
        setRowConnected(row, true);
    else if (chosen == disconnectAction)
        setRowConnected(row, false);
}

void MainWindow::addDiscoveryControls(QMenu *menu, const QString &id, bool editable)
{
    SerialBusSettings *settings = CommunicationSettings::instance()->settingsFor(id);
    if (!menu || !settings)
        return;
    auto *action = new QWidgetAction(menu);
    // The action takes ownership of the widget and the menu owns the action, so the controls go
    // away with the menu.
    action->setDefaultWidget(new DiscoveryMenuControls(settings, editable));
    menu->addAction(action);
}

void MainWindow::onTreeItemClicked(QTreeWidgetItem *row, int column)
{
    Q_UNUSED(column)
    if (!row || !row->parent())
        return;
    // nodeTabKey also builds the key for the row menu; the page carries it as a property. If no
    // page in the tab widget has this key, the click changes nothing but the selection.
    const QString key =
        nodeTabKey(row->data(0, InterfaceIdRole).toString(), row->data(0, ItemIdRole).toInt());
    for (int i = 0; i < tabs->count(); ++i) {
        const QWidget *page = tabs->widget(i);
        if (page && page->property(TabProperty::tabKey).toString() == key) {
            tabs->setCurrentIndex(i);
            return;
        }
    }
}

// --- Hint line ----------------------------------------------------------------------------------

void MainWindow::updateSidebarHint()
{
    if (!sidebarHint || !tree)
        return;
    // One text at most, in order of precedence: no interface at all, then a failing adapter, then
    // an interface without nodes. Within the last two, the uppermost matching row wins.
    QString text;
    const bool noInterfaces = tree->topLevelItemCount() == 0;
    if (noInterfaces) {
        text = noInterfaceHintHtml();
    } else {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // A failing adapter is what the user needs to know first: no setting mends it.
        for (int i = 0; i < tree->topLevelItemCount() && text.isEmpty(); ++i) {
            const QTreeWidgetItem *row = tree->topLevelItem(i);
            const QString id = row->data(0, ItemIdRole).toString();
            const auto fault = interfaceFaults.constFind(id);
            // A fault may be on record for an interface that is switched off; it stays out of the
            // hint until the row is connected.
            if (fault != interfaceFaults.cend() && row->data(0, ConnectedRole).toBool())
                text = adapterFaultHint(row->data(0, BaseLabelRole).toString(), *fault);
        }
        for (int i = 0; i < tree->topLevelItemCount() && text.isEmpty(); ++i) {
            const QTreeWidgetItem *row = tree->topLevelItem(i);
            const QString id = row->data(0, ItemIdRole).toString();
            if (!row->data(0, ConnectedRole).toBool() || row->childCount() > 0)
                continue;
            const auto started = connectStartTimes.constFind(id);
            // With the base time-out of 5000 ms, a call 4900 ms after the start passes over the
            // interface, and the one made by the timer at about 5100 ms shows the hint.
            if (started == connectStartTimes.cend() || now - *started < connectTimeoutMs(id))
                continue;
            text = noNodesHint(id, row->data(0, BaseLabelRole).toString());
            break;
        }
    }
    sidebarHint->setText(text);
    // Compact mode is too narrow for the text. It is still kept up to date, and applySidebarMode
    // calls this again when the mode changes.
    sidebarHint->setVisible(!text.isEmpty() && sidebarMode == Full);

    const QString kind = noInterfaces ? QStringLiteral("noInterfaces") : QString();
    // This method runs on many row changes, so the style is worked out again only when the
    // property really differs. A property never set reads as an empty string and counts as no
    // kind.
    if (sidebarHint->property("kind").toString() != kind) {
        sidebarHint->setProperty("kind", kind);
        repolish(sidebarHint);
    }
}

void MainWindow::setInterfaceFault(const QString &id, const QString &fault)
{
    if (fault.isEmpty()) {
        // Nothing was recorded, so the hint cannot change and a repeated "works again" costs no
        // update.
        if (interfaceFaults.remove(id) == 0)
            return;
    } else {
        interfaceFaults.insert(id, fault);
    }
    updateSidebarHint();
}

void MainWindow::trackInterfaceConnect(const QString &id, bool connected)
{
    if (connected) {
        // Repeated reports of the same connection must not restart the wait. A timer left from an
        // earlier connection does no harm, as it just refreshes the hint, which checks the current
        // start time itself.
        if (!connectStartTimes.contains(id)) {
            connectStartTimes.insert(id, QDateTime::currentMSecsSinceEpoch());
            // Precise: a coarse timer may fire up to 5 % early, before the time-out has passed.
            QTimer::singleShot(connectTimeoutMs(id) + 100, Qt::PreciseTimer, this,
                               &MainWindow::updateSidebarHint);
        }
    } else {
        connectStartTimes.remove(id);
    }
    updateSidebarHint();
}

int MainWindow::connectTimeoutMs(const QString &id) const
{
    const SerialBusSettings *settings = CommunicationSettings::instance()->settingsFor(id);
    if (!settings || !settings->enableSweep)
        return connectTimeoutBaseMs;
    const int lower = settings->sweepScanLower;
    const int upper = settings->sweepScanUpper;
    // Both ends are included: a sweep from 1 to 10 covers 10 addresses and gives 10 * 500 + 5000 =
    // 10000 ms. Equal or reversed limits count as one address, 5500 ms.
    const int count = lower < upper ? upper - lower + 1 : 1;
    return count * sweepMsPerNode + connectTimeoutBaseMs;
}

// --- Sidebar modes ------------------------------------------------------------------------------

void MainWindow::toggleSidebar()
{
    setSidebarMode(sidebarMode == Full ? Compact : Full);
}

void MainWindow::setSidebarMode(SidebarMode mode)
{
    // Set first, because applySidebarMode and the methods it calls read the mode from this member.
    sidebarMode = mode;
    const int width = mode == Full ? fullWidth : compactWidth;
    // Equal minimum and maximum fix the width, so the splitter handle cannot change it. In a
    // splitter 1200 pixels wide, full mode then leaves 900 for the tabs.
    sidebarFrame->setMinimumWidth(width);
    sidebarFrame->setMaximumWidth(width);
    splitter->setSizes({width, qMax(0, splitter->width() - width)});
    applySidebarMode();
}

// Brings one row in line with the current mode. It serves new rows, changed labels and mode
// switches alike, so it must give the right result however often it runs.
void MainWindow::applyRowLook(QTreeWidgetItem *row)
{
    if (!row)
        return;
    const bool full = sidebarMode == Full;
    if (QWidget *switchCell = tree->itemWidget(row, 1))
        switchCell->setVisible(full);
    if (row->parent()) {
        const QString label = nodeRowLabel(row);
        row->setText(0, full ? label : QString());
        // The tooltip keeps the whole label in both modes; in compact mode, where the text is
        // empty, it is what tells nodes with the same icon apart.
        row->setToolTip(0, label);
        return;
    }
    if (QWidget *nameCell = tree->itemWidget(row, 0)) {
        // The icon label is left out of this list, so it remains as the sign of the interface in
        // compact mode.
        for (const char *name : {"interfaceNameLabel", "TreeMenuButton"}) {
            if (auto *child = nameCell->findChild<QWidget *>(QLatin1String(name)))
                child->setVisible(full);
        }
    }
}

void MainWindow::applySidebarMode()
{
    const bool full = sidebarMode == Full;
    logoFull->setVisible(full);
    logoMini->setVisible(!full);
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem *interfaceRow = tree->topLevelItem(i);
        applyRowLook(interfaceRow);
        for (int j = 0; j < interfaceRow->childCount(); ++j)
            applyRowLook(interfaceRow->child(j));
    }
    // Without indentation the node icons fit into the 44 pixels of the compact column.
    tree->setIndentation(full ? 10 : 0);
    applyColumnWidths();
    sidebarToggle->setProperty("open", full);
    repolish(sidebarToggle);
    updateSidebarHint();
}
