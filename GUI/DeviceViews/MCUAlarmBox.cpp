/*
 * Shows the set bits of one alarm register as a list and reports the active names together with
 * the most recently raised one. setModel() creates one hidden list item per alarm bit and binds
 * the register; each value received then goes through updateAlarms(), which shows or hides the
 * items and emits alarmsChanged. The previous value and the mask of the latest alarm are kept
 * between calls, so the result depends on the order in which values arrive.
 */
#include "MCUAlarmBox.h"

#include "MCUBoxBase.h"
#include "ModelBinder.h"
#include "VarTreeModel.h"
#include "VarTreeNode.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString alarmRegisterName = QStringLiteral("Alarm status");

} // namespace

// The position in the list is the bit number: "Under voltage" is bit 0 and "Phase c short" is bit
// 15, mask 0x8000. Reordering or inserting names would attach them to the wrong bits.
const QStringList &MCUAlarmBox::builtInNames()
{
    static const QStringList names = {
        QStringLiteral("Under voltage"),      QStringLiteral("Over input current"),
        QStringLiteral("Over temperature"),   QStringLiteral("Under rpm"),
        QStringLiteral("Over phase current"), QStringLiteral("Over voltage"),
        QStringLiteral("Limit sw active"),    QStringLiteral("Overflow position"),
        QStringLiteral("Hold brake slip"),    QStringLiteral("Sensorless stall"),
        QStringLiteral("Id run fail"),        QStringLiteral("Rtd thermal shutdown"),
        QStringLiteral("Thermal shutdown"),   QStringLiteral("Phase a short"),
        QStringLiteral("Phase b short"),      QStringLiteral("Phase c short")};
    return names;
}

MCUAlarmBox::MCUAlarmBox(OnlineDatabase *database, QWidget *parent)
    : QWidget(parent)
    , db(database)
{
    setObjectName(QStringLiteral("AlarmBox"));
    // A plain QWidget subclass paints its style sheet background only with this attribute.
    setAttribute(Qt::WA_StyledBackground);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(6);

    noAlarms = new QWidget(this);
    noAlarms->setObjectName(QStringLiteral("NoAlarmWidget"));
    noAlarms->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    auto *noAlarmLayout = new QHBoxLayout(noAlarms);
    noAlarmLayout->setContentsMargins(0, 0, 0, 0);
    noAlarmLayout->addWidget(new QLabel(tr("No alarms"), noAlarms), 0, Qt::AlignCenter);
    layout->addWidget(noAlarms);

    list = new QListWidget(this);
    list->setFrameShape(QFrame::NoFrame);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list->setProperty("role", QStringLiteral("alarmList"));
    // The base brush is made transparent in all three colour groups, and the viewport fill is
    // turned off below, so that the box's own background shows through the list.
    QPalette palette = list->palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setBrush(group, QPalette::Base, Qt::transparent);
    list->setPalette(palette);
    list->viewport()->setAutoFillBackground(false);
    // The list's size hint is ignored vertically, so a long list scrolls instead of making the box
    // taller.
    list->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    layout->addWidget(list, 1);

    clearBtn = new QPushButton(tr("Clear Alarms"), this);
    clearBtn->setObjectName(QStringLiteral("ClearAlarmsBtn"));
    clearBtn->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    layout->addWidget(clearBtn, 0, Qt::AlignHCenter);
    connect(clearBtn, &QPushButton::clicked, this, &MCUAlarmBox::clearAlarms);

    noAlarms->setVisible(true);
    clearBtn->setEnabled(false);
}

// A null model is ignored and leaves the present binding and rows in place.
void MCUAlarmBox::setModel(VarTreeModel *newModel)
{
    if (!newModel)
        return;
    model = newModel;
    // The old binder's sink holds raw pointers to the list items, so it has to go before clear()
    // deletes them.
    delete binder;
    binder = new ModelBinder(db, this);
    list->clear();

    QList<AlarmRow> rows;
    const VarTreeNode *node = model->findNode(alarmRegisterName);
    // The children name the alarms only if the register has an address and all of them are bit
    // fields. The check for an empty list is needed because all_of is true for no children.
    const bool describedBits =
        node && !node->children().isEmpty() && !node->entry.ADDRESS().trimmed().isEmpty() &&
        std::all_of(node->children().cbegin(), node->children().cend(),
                    [](const VarTreeNode *child) { return child->isBitField; });
    if (describedBits) {
        for (int n = 0; n < node->children().size(); ++n) {
            const VarTreeNode *child = node->children().at(n);
            // A list item shows its text as it is, so a Reglist name cannot turn into markup.
            auto *item = new QListWidgetItem(child->name(), list);
            item->setHidden(true);
            // A bit field without a mask takes the bit of its position: the third child (n = 2)
            // gets 1 << 2 = 4. The modulo keeps the shift below 32, where it is defined.
            const quint32 mask =
                child->bitFieldMask() != 0 ? child->bitFieldMask() : (1u << (quint32(n) % 32u));
            rows.append({item, mask});
        }
    } else {
        const QStringList &names = builtInNames();
        for (int bit = 0; bit < names.size(); ++bit) {
            auto *item = new QListWidgetItem(names.at(bit), list);
            item->setHidden(true);
            rows.append({item, 1u << quint32(bit)});
        }
    }
    bindAlarmRegister(rows);
    binder->refreshAll();
}

void MCUAlarmBox::bindAlarmRegister(const QList<AlarmRow> &rows)
{
    ModelBinder::Spec spec;
    spec.name = alarmRegisterName;
    spec.kind = ModelBinder::Name;
    spec.appendUnit = false;
    // The latest alarm is the bit each value newly raises: every value counts.
    spec.everyValue = true;
    QPointer<MCUAlarmBox> guard(this);
    // The guard is used unchecked because wholeNumberSink() calls the function only while this box
    // exists. The rows are captured by value and so live as long as the sink.
    binder->bind(spec, MCUBoxBase::wholeNumberSink(
                           this, [guard, rows](uint value) { guard->updateAlarms(rows, value); }));
}

// Works out the latest alarm from the change between two values. Going from 0x1 to 0x5 newly
// raises 0x4, so that row is the latest; another 0x5 keeps it. Falling back to 0x1 clears it, and
// the search then runs over the bits still set and finds 0x1. If several bits rise together, the
// first matching row wins.
void MCUAlarmBox::updateAlarms(const QList<AlarmRow> &rows, quint32 value)
{
    QStringList active;
    for (const AlarmRow &row : rows) {
        if (!row.item)
            continue;
        // A mask may span several bits; one of them set is enough to show the row.
        const bool on = (value & row.mask) != 0;
        row.item->setHidden(!on);
        if (on)
            active << row.item->text();
    }
    // Both widgets follow the raw value, so a set bit that has no row still hides "No alarms" and
    // enables the button.
    noAlarms->setVisible(value == 0);
    clearBtn->setEnabled(value != 0);

    const quint32 newBits = value & ~lastValue;
    lastValue = value;
    // The remembered alarm is dropped when something newer is raised or when its own bits have
    // gone.
    if (newBits != 0 || (latestMask & value) == 0)
        latestMask = 0;

    QString latest;
    const quint32 search = newBits != 0 ? newBits : value;
    for (const AlarmRow &row : rows) {
        if (!row.item)
            continue;
        const bool match = latestMask != 0 ? row.mask == latestMask : (row.mask & search) != 0;
        if (match) {
            latestMask = row.mask;
            latest = row.item->text();
            break;
        }
    }
    emit alarmsChanged(active, latest);
}

// Writes zero to the register and leaves the list alone; the rows change only when a value comes
// in through the binding.
void MCUAlarmBox::clearAlarms()
{
    if (!model)
        return;
    VarTreeNode *node = model->findLeaf(alarmRegisterName);
    const QModelIndex index = model->indexForNode(node, 1);
    if (node && index.isValid())
        model->setData(index, QVariant::fromValue<uint>(0), VarTreeModel::ForceWriteRole);
}
