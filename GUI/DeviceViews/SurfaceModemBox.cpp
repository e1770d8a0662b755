/*
 * Builds the surface modem's box and binds it to the register tree. The constructor lays out an
 * empty port grid, a settings card and the hardware/firmware bar; bindLayout then fills them.
 * Within it bindConfig comes first, because it makes the settings rows that bindReset and
 * bindLinkTuningVisibility search for their targets. Row building works through two shared
 * members: configContainer says where new rows go, and rows collects them, so both are set again
 * before each group.
 */
#include "SurfaceModemBox.h"

#include "ConfigCard.h"
#include "ConfigItemRow.h"
#include "DeviceViewsLog.h"
#include "HwFwBar.h"
#include "VarTreeModel.h"
#include "VarTreeNode.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QMap>
#include <QPainter>
#include <QPersistentModelIndex>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// One frame name per port card, indexed by card position; bindConfig caps its card count to the
// size of this table.
const char *const portFrameNames[4] = {"blueFrame", "greenFrame", "tealFrame", "purpleFrame"};
const char *const resetIconPath = ":/resources/icons/reset.png";

// Draws the icon turned clockwise by angle degrees about its centre (9, 9). Each call starts from
// the source icon and not from the last frame, so smoothing losses do not add up over the turns.
QPixmap rotatedResetIcon(int angle)
{
    const QPixmap source = QIcon(QString::fromLatin1(resetIconPath)).pixmap(18, 18);
    QPixmap out(18, 18);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.translate(9, 9);
    p.rotate(angle);
    p.translate(-9, -9);
    p.drawPixmap(0, 0, source);
    return out;
}

// A value text that is not an integer counts as 0.
int integerOrZero(const QString &text)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    return ok ? v : 0;
}

} // namespace

SurfaceModemBox::SurfaceModemBox(const HwFwTexts &hwFw, OnlineDatabase *db, QWidget *parent,
                                 const QString &title, bool hwFwBelowSettings)
    : UiBox(title, db, parent)
    , texts(hwFw)
{
    setProperty("role", QStringLiteral("SurfaceModemBox"));
    auto *outer = new QGridLayout;
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setHorizontalSpacing(12);
    outer->setVerticalSpacing(0);

    settingsGrid = new QWidget(this);
    auto *gridLayout = new QGridLayout(settingsGrid);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    gridLayout->setHorizontalSpacing(12);
    gridLayout->setVerticalSpacing(10);
    settingsGrid->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);

    settingsColumn = new QWidget(this);
    auto *columnLayout = new QVBoxLayout(settingsColumn);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(2);
    settingsColumn->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);

    auto *settingsCard = new ConfigCard(QStringLiteral("Modem Settings"),
                                        QIcon(QStringLiteral(":/resources/icons/settings.png")),
                                        QStringLiteral("orangeFrame"), this);
    // A body that already has a vertical layout keeps it; otherwise one is made, since the
    // settings column and perhaps the bar are added to it below.
    auto *bodyLayout = qobject_cast<QVBoxLayout *>(settingsCard->body()->layout());
    if (!bodyLayout) {
        bodyLayout = new QVBoxLayout(settingsCard->body());
        bodyLayout->setContentsMargins(0, 0, 0, 0);
    }
    bodyLayout->addWidget(settingsColumn);

    auto *holder = new QWidget(this);
    auto *holderLayout = new QVBoxLayout(holder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    holderLayout->setSpacing(0);
    holderLayout->addSpacing(4);
    auto *line = new QFrame(holder);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    line->setObjectName(QStringLiteral("HwFwSeparator"));
    holderLayout->addWidget(line);
    holderLayout->addSpacing(4);
    holderLayout->addWidget(createHwFwBar(texts, holder));
    holder->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);

    // The bar goes either under the port grid, in row 1 of the same column, or into the settings
    // card below its rows. The settings card spans both rows, so it stands beside the grid and the
    // bar alike.
    outer->addWidget(settingsGrid, 0, 0, Qt::AlignTop);
    if (hwFwBelowSettings)
        outer->addWidget(holder, 1, 0, Qt::AlignTop);
    else
        bodyLayout->addWidget(holder);
    outer->addWidget(settingsCard, 0, 1, 2, 1);
    outer->setColumnStretch(0, 1);
    outer->setColumnStretch(1, 0);
    // Added after the bar, so spare height gathers at the bottom of the card and not between the
    // rows and the bar.
    bodyLayout->addStretch(1);
    contentLayout->addLayout(outer);

    configContainer = settingsGrid;
    card->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    setEnabled(true);
    setOn(true);
}

// Searches direct children only, so a card nested deeper inside a port card would not be counted
// as a port.
QList<ConfigCard *> SurfaceModemBox::portCards() const
{
    QList<ConfigCard *> out;
    for (ConfigCard *c : settingsGrid->findChildren<ConfigCard *>(Qt::FindDirectChildrenOnly))
        out << c;
    return out;
}

// The spin timer is a child of the reset button, so it is found through the button. Before
// bindReset has placed a button the answer is false.
bool SurfaceModemBox::resetSpinning() const
{
    auto *timer = reset ? reset->findChild<QTimer *>() : nullptr;
    return timer && timer->isActive();
}

// Does nothing without a model. The binder is reset before new bindings are made, and the steps
// after bindConfig depend on the settings rows it leaves behind.
void SurfaceModemBox::bindLayout(VarTreeModel *sourceModel, const QList<ConfigDef> &dataPortRows,
                                 const QList<ConfigDef> &settingsDefs,
                                 const ConfigDef &linkTuningDef, bool withSoftReset)
{
    if (!sourceModel)
        return;
    resetBinder();
    bindConfig(sourceModel, dataPortRows, settingsDefs);
    binder()->refreshAll();
    if (withSoftReset)
        bindReset(sourceModel, QStringLiteral("Soft reset"), QStringLiteral("SOFT RESET"));
    bindLinkTuningVisibility(sourceModel, linkTuningDef);
    setEnabled(true);
}

// Gives the rows of one list common key and editor widths, so their columns line up. Ports and
// settings are aligned as separate lists and may differ in width.
void SurfaceModemBox::alignRows(const QList<ConfigItemRow *> &list)
{
    setKeyColumnWidth(list, keyColumnWidth(list, 2, 2));
    const int editorWidth = editorColumnWidth(list, 6);
    setEditorColumnWidth(list, editorWidth);
}

// Makes one card per data port, then the settings rows. The first port row decides the mode: with
// kind 2 its list of names gives the number of ports and each row picks its register by index;
// otherwise the ports are the data nodes found in the model, and the rows bind to children of
// those nodes.
void SurfaceModemBox::bindConfig(VarTreeModel *sourceModel, const QList<ConfigDef> &portDefs,
                                 const QList<ConfigDef> &settingsDefs)
{
    configContainer = settingsGrid;
    rows.clear();
    const bool perIndex = !portDefs.isEmpty() && portDefs.first().kind == 2;
    const QStringList portNames = perIndex ? QStringList() : dataPortNames(sourceModel);
    int count = 0;
    if (!portDefs.isEmpty())
        count = perIndex ? int(portDefs.first().perIndexNames.size()) : int(portNames.size());
    // When rows are defined but no port is found, two cards are still shown.
    if (!portDefs.isEmpty() && count < 1)
        count = 2;
    // portFrameNames has four entries, and a fifth card would index past its end.
    count = std::min(count, 4);

    auto *gridLayout = static_cast<QGridLayout *>(settingsGrid->layout());
    portRows.clear();
    for (int i = 0; i < count; ++i) {
        ConfigBindOps ops;
        // Ports without indexed names use the same child names, so the parent's name is what tells
        // one port's register from another's.
        if (!perIndex) {
            const QString parentName = i < portNames.size() ? portNames.at(i) : QString();
            ops.makeSpec = [parentName](ModelBinder::Spec spec, int, const QString &name) {
                spec.kind = ModelBinder::ChildOfParent;
                spec.parent = parentName;
                spec.name = name;
                return spec;
            };
        }
        auto *portCard = new ConfigCard(QStringLiteral("DATA P.%1").arg(i + 1),
                                        QIcon(QStringLiteral(":/resources/icons/usb.png")),
                                        QString::fromLatin1(portFrameNames[i]), settingsGrid);
        // Fills column by column: cards 0 and 1 go to rows 0 and 1 of column 0, cards 2 and 3 to
        // the same rows of column 1.
        gridLayout->addWidget(portCard, i % 2, i / 2);
        // The new rows belong in this card's body. rows is emptied first, so that only this port's
        // rows are appended to portRows.
        configContainer = portCard->body();
        rows.clear();
        bindConfigGeneric(sourceModel, i, portDefs, ops, true);
        portRows += rows;
    }
    alignRows(portRows);

    ConfigBindOps settingsOps;
    settingsOps.makeSpec = [](ModelBinder::Spec spec, int, const QString &name) {
        spec.name = name;
        return spec;
    };
    configContainer = settingsColumn;
    rows.clear();
    // Index -1 stands for no modem or port index.
    bindConfigGeneric(sourceModel, -1, settingsDefs, settingsOps, true);
    settingsRows = rows;
    alignRows(settingsRows);

    // From here on rows holds the ports and settings together, and configContainer points at the
    // grid again.
    rows = portRows + settingsRows;
    configContainer = settingsGrid;

    // Keeps the settings column wide enough for its first row, which can stand for the others
    // because alignRows has just evened out the widths. With no margins, a key of 80, an editor of
    // 70 and spacing 2, the need is 80 + 70 + 2 + 6 = 158. An existing larger minimum is kept.
    if (!settingsRows.isEmpty()) {
        ConfigItemRow *first = settingsRows.first();
        auto *rowLayout = qobject_cast<QHBoxLayout *>(first->layout());
        int left = 0, right = 0, spacing = 2;
        if (rowLayout) {
            const QMargins m = rowLayout->contentsMargins();
            left = m.left();
            right = m.right();
            spacing = rowLayout->spacing();
        }
        const int editorMin = first->editor ? first->editor->minimumWidth() : 0;
        const int need = left + right + first->keyLabel->minimumWidth() + editorMin + spacing + 6;
        settingsColumn->setMinimumWidth(std::max(settingsColumn->minimumWidth(), need));
    }
}

// Returns the names that start with Data and a number, in numeric order: "Data 2" comes before
// "Data 10". The number must end at a word boundary, so "Data 1A" does not match. Of two nodes
// with the same number the later one replaces the earlier.
QStringList SurfaceModemBox::dataPortNames(VarTreeModel *sourceModel)
{
    static const QRegularExpression pattern(QStringLiteral("^Data\\s*(\\d+)\\b"),
                                            QRegularExpression::CaseInsensitiveOption);
    QMap<int, QString> byNumber;
    if (!sourceModel)
        return {};
    for (VarTreeNode *node : sourceModel->signalNodes()) {
        const QRegularExpressionMatch match = pattern.match(node->name());
        if (!match.hasMatch())
            continue;
        // toInt gives 0 for a number too large for int, so the check below drops that as well as a
        // plain 0.
        const int n = match.captured(1).toInt();
        if (n > 0)
            byNumber.insert(n, node->name());
    }
    return byNumber.values();
}

// Puts a reset button into the settings row of the given register. It needs both the node and a
// matching row, and leaves the box unchanged when either is absent. A click writes 1 and starts
// the spin; the register reading 0 again stops it.
void SurfaceModemBox::bindReset(VarTreeModel *sourceModel, const QString &registerName,
                                const QString &label)
{
    VarTreeNode *node = sourceModel->findNode(registerName);
    if (!node)
        return;
    // The click handler keeps this index for the life of the button, so it has to be persistent to
    // follow changes in the model.
    const QPersistentModelIndex valueIndex(sourceModel->indexForNode(node, 1));
    ConfigItemRow *row = nullptr;
    for (ConfigItemRow *candidate : std::as_const(settingsRows)) {
        const QVariant key = candidate->property("cfgKey");
        // A row with a cfgKey is judged by that key alone; the label text counts only for a row
        // without one.
        const bool matches =
            key.isValid()
                ? key.toString().compare(registerName, Qt::CaseInsensitive) == 0
                : candidate->keyLabel->text().trimmed().compare(label, Qt::CaseInsensitive) == 0;
        if (matches) {
            row = candidate;
            break;
        }
    }
    if (!row)
        return;

    auto *button = new QPushButton(this);
    button->setIcon(QIcon(QString::fromLatin1(resetIconPath)));
    button->setIconSize(QSize(18, 18));
    button->setToolTip(label);
    button->setProperty("role", QStringLiteral("reset-btn"));
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedSize(24, 24);
    auto *spin = new QTimer(button);
    // Steps of 12 degrees every 30 ms make a full turn in 30 ticks, about 0.9 s. The angle wraps
    // from 348 to 0, and the shared pointer keeps it between ticks.
    spin->setInterval(30);
    auto angle = std::make_shared<int>(0);
    connect(spin, &QTimer::timeout, button, [button, angle] {
        *angle = (*angle + 12) % 360;
        button->setIcon(QIcon(rotatedResetIcon(*angle)));
    });
    QPointer<VarTreeModel> source(sourceModel);
    // A setData that returns false still counts as written when the register already reads 1, so a
    // repeated click keeps the icon spinning.
    connect(button, &QPushButton::clicked, this, [source, valueIndex, spin] {
        // Spinning says a reset is under way: not when the model refused the write (the
        // register's other bits are not known yet).
        const bool written = source && valueIndex.isValid() &&
                             (source->setData(valueIndex, 1u, Qt::EditRole) ||
                              source->data(valueIndex, Qt::EditRole).toUInt() == 1u);
        if (written)
            spin->start();
        else
            qCWarning(lcViews) << "Soft reset not written: the register has no value from the "
                                  "node yet";
    });
    QPointer<QPushButton> guardButton(button);
    QPointer<QTimer> guardTimer(spin);
    ModelBinder::Spec spec;
    spec.name = registerName;
    // The text has to stay a bare number: with a unit, "1 s" would fail to parse, count as 0 and
    // stop the spin too early.
    spec.unitColumn = -1;
    spec.appendUnit = false;
    // The binder may call back after the button or timer is gone, hence the guards. Any text that
    // is not an integer counts as 0 and so ends the spin too.
    binder()->bind(spec, [guardButton, guardTimer](const QString &text) {
        if (!guardButton || !guardTimer || integerOrZero(text) != 0)
            return;
        if (guardTimer->isActive())
            guardTimer->stop();
        // The timer may have stopped at a slant, so the upright icon is put back.
        guardButton->setIcon(QIcon(QString::fromLatin1(resetIconPath)));
    });
    row->setEditor(button);
    if (row->layout())
        row->layout()->setAlignment(button, Qt::AlignVCenter);
    reset = button;
}

// Shows the TX GAIN row while the tuning register reads 0 and hides it for other integers: "1"
// hides it, while "0" or a text that is no number shows it. The row is found by its exact label,
// so renaming that label leaves the row permanently unaffected by tuning.
void SurfaceModemBox::bindLinkTuningVisibility(VarTreeModel *, const ConfigDef &def)
{
    ConfigItemRow *row = nullptr;
    for (ConfigItemRow *candidate : std::as_const(settingsRows)) {
        if (candidate->keyLabel->text().trimmed() == QLatin1String("TX GAIN")) {
            row = candidate;
            break;
        }
    }
    if (!row)
        return;
    ModelBinder::Spec spec;
    // A definition with indexed names is followed through its first name, since this box has a
    // single TX GAIN row to control.
    spec.name = def.perIndexNames.isEmpty() ? def.registerName : def.perIndexNames.first();
    spec.unitColumn = -1;
    spec.appendUnit = false;
    QPointer<ConfigItemRow> guard(row);
    binder()->bind(spec, [guard](const QString &text) {
        if (guard)
            guard->setVisible(integerOrZero(text) == 0);
    });
}
