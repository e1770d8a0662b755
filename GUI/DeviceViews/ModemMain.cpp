/*
 * Builds the modem page from a ModemLayout and drives it while it is live. The constructor binds
 * the surface box first, then makes a row frame, its boxes and a LinkStatusWatcher per modem, and
 * last hands the finished row list to the overlay. Link signals feed a delayed refresh:
 * linkBecameOk arms a flag and a timer, the timer queues one-shot reads on the binders, and
 * linkFailed disarms and cancels. A box's enable switch reaches its row through setRowEnabled,
 * which works only once the row is in rowList.
 */
#include "ModemMain.h"

#include "ConnectionOverlay.h"
#include "DHModemBox.h"
#include "LinkParametersBox.h"
#include "LinkStatusWatcher.h"
#include "OnlineDatabase.h"
#include "SerialBusSettings.h"
#include "SurfaceModemBox.h"
#include "ToggleSlider.h"
#include "VarTreeModel.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLayout>
#include <QTimer>

// A negative count is taken as 0 and gives a page without modem rows. Without a database the model
// is null too, and the surface box then skips its binding.
ModemMain::ModemMain(int count, HwFwTexts hwFw, OnlineDatabase *database,
                     SerialBusSettings *interfaceSettings, const ModemLayout &layoutValue,
                     QWidget *parent)
    : QWidget(parent)
    , dhModemCount(std::max(0, count))
    , modemLayout(layoutValue)
    , settings(interfaceSettings)
    , texts(std::move(hwFw))
    , db(database)
    , model(database ? database->model : nullptr)
{
    setObjectName(QStringLiteral("ModemMain"));
    refreshTimer.setSingleShot(true);
    refreshTimer.setInterval(refreshDelayMs);
    connect(&refreshTimer, &QTimer::timeout, this, &ModemMain::runRefresh);
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Expanding);
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(20, 20, 20, 20);
    grid->setHorizontalSpacing(22);
    grid->setVerticalSpacing(16);

    surface = new SurfaceModemBox(texts, database, this, modemLayout.surfaceTitle,
                                  modemLayout.hwFwBelowSettings);
    surface->setAnchorSide(5);
    // Without downhole boxes the surface box stands in as the link box of the rows, so it shows
    // the link indicator itself.
    if (!modemLayout.hasDhModemBoxes)
        surface->showLinkIndicator(true);
    surface->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    surface->bindLayout(model, modemLayout.dataPortRows, modemLayout.settingsRows,
                        modemLayout.linkTuningDef, modemLayout.surfaceSoftReset);
    for (const auto &warning : std::as_const(modemLayout.enableWarnings))
        surface->setRowWarning(warning.first, warning.second);
    grid->addWidget(surface, 0, 0, 1, 1);
    grid->setColumnStretch(0, 0);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(2, 1);

    for (int i = 0; i < dhModemCount; ++i) {
        auto *rowFrame = new QFrame(this);
        rowFrame->setObjectName(QStringLiteral("ModemRow"));
        rowFrame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
        auto *rowLayout = new QHBoxLayout(rowFrame);
        rowLayout->setContentsMargins(80, 0, 0, 0);
        rowLayout->setSpacing(16);

        ModemRowEntry entry;
        DHModemBox *dhBox = nullptr;
        if (modemLayout.hasDhModemBoxes) {
            dhBox = new DHModemBox(QStringLiteral("DH Modem %1").arg(i), database, rowFrame, this);
            dhBox->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
            dhBox->card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
            dhBox->setMinimumWidth(260);
            rowLayout->addWidget(dhBox, 0);
            // Connected ahead of bindLayout, so a value set during binding already reaches
            // setRowEnabled. The row is not in rowList yet, and the range check there drops the
            // call.
            connect(dhBox->enableSwitch(), &QAbstractSlider::valueChanged, this,
                    [this, i](int value) { setRowEnabled(i, value == 1); });
            connect(dhBox, &DHModemBox::nameChanged, this, [this, i](const QString &name) {
                // Names are kept under the quint8 index that modemName() reads back. Without
                // settings the new name is not stored.
                if (!settings)
                    return;
                settings->dhModemNames.insert(quint8(i), name);
                emit settings->commSettingsChanged();
            });
            dhBox->setEnableSwitchVisible(modemLayout.dhEnableSwitch);
            dhBox->bindLayout(model, i, modemLayout.dhModemRows, modemLayout.modemTypeDef,
                              modemLayout.dhEnableSwitch);
            entry.linkBox = dhBox;
            entry.widgets << dhBox;
        } else {
            entry.linkBox = surface;
        }
        // When the surface box is the link box, these connections are made once per row: with two
        // rows, one signal calls each slot twice. refreshArmed absorbs the repeated refresh calls.
        connect(entry.linkBox, &UiBox::linkBecameOk, this, &ModemMain::refreshNonPeriodics);
        connect(entry.linkBox, &UiBox::linkFailed, this, &ModemMain::linkFailed);

        auto *link = new LinkParametersBox(database, rowFrame);
        link->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
        link->card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
        link->setMinimumHeight(0);
        // With an uplink the box starts at 800 pixels and shares in the spare width. Without one,
        // equal minimum and maximum pin it to 400 and the stretch at the end of the row takes the
        // rest.
        if (modemLayout.showUplink) {
            link->setMinimumWidth(800);
            rowLayout->addWidget(link, 1);
        } else {
            link->setMinimumWidth(400);
            link->setMaximumWidth(400);
            rowLayout->addWidget(link, 0);
        }
        link->setShowUplink(modemLayout.showUplink);
        link->bindLayout(model, i, modemLayout.uplinkRows, modemLayout.downlinkRows,
                         modemLayout.linkMetrics, modemLayout.counterRows);
        rowLayout->addStretch(1);
        entry.widgets << link;
        rowList.append(entry);
        // Grid row 0 belongs to the surface box, so modem i sits in row i + 1.
        grid->addWidget(rowFrame, i + 1, 0, 1, 2);
        // The switch's value from its binding came before the row existed.
        if (dhBox && modemLayout.dhEnableSwitch)
            setRowEnabled(i, dhBox->enableSwitch()->value() == 1);

        // Kind 2 means the link registers are picked by modem index. Otherwise the modems share
        // one register and differ by bit: with base 4 and stride 2, modem 3 gets bit 4 + 3 * 2 =
        // 10.
        if (modemLayout.linkUpDef.kind == 2) {
            new LinkStatusWatcher(model, resolveRowName(modemLayout.linkUpDef, i),
                                  resolveRowName(modemLayout.linkTuningActiveDef, i), entry.linkBox,
                                  database, this);
        } else {
            new LinkStatusWatcher(model, QStringLiteral("Link status"),
                                  modemLayout.linkBitBase + i * modemLayout.linkBitStride,
                                  modemLayout.tuningBit, entry.linkBox, database, this);
        }
    }

    // Takes the spare height, so the rows stay packed at the top. With 3 modems the rows use grid
    // rows 1 to 3 and the spacer row 4.
    grid->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding),
                  dhModemCount + 1, 0, 1, 2);

    overlayWidget = new ConnectionOverlay(this);
    // The overlay is set up last: rowList is complete by now, and raise() puts it above the boxes
    // made before it.
    overlayWidget->setSurface(surface);
    overlayWidget->setRows(rowList);
    overlayWidget->setGeometry(rect());
    overlayWidget->raise();
    overlayWidget->show();
    installEventFilter(overlayWidget);
    surface->installEventFilter(overlayWidget);
    for (const ModemRowEntry &entry : std::as_const(rowList)) {
        // Qt keeps a filter that is installed again on the same object just once, so the surface
        // box may turn up here as the link box of several rows.
        if (entry.linkBox)
            entry.linkBox->installEventFilter(overlayWidget);
        for (const QPointer<QWidget> &w : entry.widgets) {
            if (w)
                w->installEventFilter(overlayWidget);
        }
    }

    // Without a switch no valueChanged arrives to turn a row on, so the rows are turned on here.
    if (!modemLayout.dhEnableSwitch) {
        for (int i = 0; i < rowList.size(); ++i)
            setRowEnabled(i, true);
    }
    QMetaObject::invokeMethod(overlayWidget, "update", Qt::QueuedConnection);
}

bool ModemMain::event(QEvent *e)
{
    // The overlay is in no layout, so its geometry has to follow the page by hand.
    if (e->type() == QEvent::Resize && overlayWidget) {
        overlayWidget->setGeometry(rect());
        overlayWidget->update();
    } else if (e->type() == QEvent::Show && !shownOnce) {
        shownOnce = true;
        // At the first show the boxes may not be at their final places. The zero timer lets the
        // show handling finish, then activate() carries out pending layout work before the overlay
        // is sized.
        QTimer::singleShot(0, this, [this] {
            if (QLayout *l = layout())
                l->activate();
            if (overlayWidget) {
                overlayWidget->setGeometry(rect());
                QMetaObject::invokeMethod(overlayWidget, "update", Qt::QueuedConnection);
            }
        });
    }
    return QWidget::event(e);
}

// Calls for a row outside rowList are ignored. That covers a switch changing while row i is still
// being built, when rowList holds just i entries.
void ModemMain::setRowEnabled(int row, bool on)
{
    if (row < 0 || row >= rowList.size())
        return;
    const ModemRowEntry &entry = rowList.at(row);
    // A switch among the widgets is left out here: disabling it would leave no way to turn the row
    // back on.
    for (const QPointer<QWidget> &w : entry.widgets) {
        if (!w || qobject_cast<ToggleSlider *>(w) ||
            w->objectName() == QLatin1String("EnableSwitch"))
            continue;
        if (auto *box = qobject_cast<UiBox *>(w.data()))
            box->setOn(on);
        else
            w->setEnabled(on);
    }
    for (const QPointer<QWidget> &w : entry.widgets) {
        if (!w ||
            !(qobject_cast<ToggleSlider *>(w) || w->objectName() == QLatin1String("EnableSwitch")))
            continue;
        // A style sheet does not follow a changed property by itself, hence the repolish.
        w->setProperty("on", on ? "true" : "false");
        repolishWidget(w);
    }
}

QString ModemMain::modemName(int index) const
{
    if (!settings)
        return {};
    return settings->dhModemNames.value(quint8(index));
}

// Calls fn for the surface box, then for the boxes in the rows. The surface box is not listed
// among row widgets even when it is the link box, so its binder is visited once. A destroyed
// widget casts to null and is skipped.
void ModemMain::forEachBinder(std::function<void(ModelBinder *)> fn)
{
    fn(surface->binder());
    for (const ModemRowEntry &entry : std::as_const(rowList)) {
        for (const QPointer<QWidget> &w : entry.widgets) {
            if (auto *box = qobject_cast<UiBox *>(w.data()))
                fn(box->binder());
        }
    }
}

// Starts one delayed refresh: with links coming up at 0 ms and 500 ms, the timer still fires once,
// at 2000 ms. The flag stays set after that, and further signals do nothing until linkFailed
// clears it.
void ModemMain::refreshNonPeriodics()
{
    if (refreshArmed)
        return;
    refreshArmed = true;
    refreshTimer.start();
}

void ModemMain::runRefresh()
{
    // The link may have gone during the delay: reads sent then would only pile up unanswered.
    if (!refreshArmed || !anyLinkUp())
        return;
    forEachBinder([](ModelBinder *b) { b->queueOneShots(); });
}

// States 1 and 3 count as up. A row whose link box is gone counts as 0, which is not up.
bool ModemMain::anyLinkUp() const
{
    for (const ModemRowEntry &entry : rowList) {
        const int state = entry.linkBox ? entry.linkBox->linkStatus() : 0;
        if (state == 1 || state == 3)
            return true;
    }
    return false;
}

// A failure on one row drops the pending delay and cancels the one-shots on the binders of the
// whole page. With the flag cleared, the next linkBecameOk starts a new full delay.
void ModemMain::linkFailed()
{
    refreshArmed = false;
    refreshTimer.stop();
    forEachBinder([](ModelBinder *b) { b->cancelOneShots(); });
}
