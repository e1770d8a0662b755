/*
 * Implements the frame that the device cards share: header, body, fading, link indicator, anchor
 * marker and binder. State shown by the style sheet is kept in dynamic properties, so a change of
 * one is followed by repolishWidget. Register values reach the widgets through sinks bound to
 * binder(), which is created on first use and held while the card is hidden. Fading goes through
 * fadeTo, which setOn and changeEvent both call for the card body and the header.
 */
#include "UiBox.h"

#include "PlainText.h"

#include "ConfigItemRow.h"
#include "DeviceViewsLog.h"
#include "OnlineDatabase.h"
#include "VarTreeModel.h"

#include <QDeadlineTimer>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace {

// Marks an effect whose opacityChanged signal is already connected, so that repeated fades of one
// widget do not add a connection each time.
const char effectFollowsOpacity[] = "_q_effectFollowsOpacity";

} // namespace

// Qt does not re-evaluate property selectors of a style sheet when a dynamic property changes; the
// unpolish and polish pair forces it.
void repolishWidget(QWidget *widget)
{
    if (!widget)
        return;
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

// A call while the property is set does not extend the flash: with 450 ms, calls at 0 and 300 ms
// still end at 450 ms, and the second timer, at 750 ms, finds the property false and does nothing.
void flashProperty(QWidget *widget, const char *name, int ms)
{
    if (!widget)
        return;
    // A re-polish costs a style-sheet lookup and a font and palette change: only when the
    // property changes (a pulse dot fed many values a second is mostly lit already).
    if (widget->property(name) != QVariant(true)) {
        widget->setProperty(name, true);
        repolishWidget(widget);
    }
    QPointer<QWidget> guard(widget);
    // A copy of the name, because the caller's pointer need not be valid any more when the timer
    // fires.
    const QByteArray property(name);
    QTimer::singleShot(ms, widget, [guard, property] {
        if (!guard || guard->property(property.constData()) == QVariant(false))
            return;
        guard->setProperty(property.constData(), false);
        repolishWidget(guard);
    });
}

bool isEnableWord(const QString &text)
{
    return text == QLatin1String("on") || text == QLatin1String("enabled") ||
           text == QLatin1String("enable") || text == QLatin1String("true") ||
           text == QLatin1String("1");
}

bool isDisableWord(const QString &text)
{
    return text == QLatin1String("off") || text == QLatin1String("disabled") ||
           text == QLatin1String("disable") || text == QLatin1String("false") ||
           text == QLatin1String("0");
}

UiBox::UiBox(const QString &title, OnlineDatabase *database, QWidget *parent)
    : QFrame(parent)
    , db(database)
{
    setObjectName(QStringLiteral("UiBox"));
    if (db) {
        model = db->model;
        // Only the model pointer follows a reload; this connection rebuilds no rows and no
        // bindings.
        connect(db, &OnlineDatabase::dbLoaded, this, [this] { model = db->model; });
    }

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(3);

    headerBar = new QWidget(this);
    headerBar->setObjectName(QStringLiteral("UiBoxHeaderBar"));
    headerLayout = new QHBoxLayout(headerBar);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    headerLayout->setSpacing(6);
    header = new QLabel(headerBar);
    header->setObjectName(QStringLiteral("UiBoxHeader"));
    header->setTextFormat(Qt::PlainText);
    header->setText(title);
    header->setContentsMargins(0, 0, 0, 0);
    // The label stays in the layout at zero height, so it can still be faded and the link group
    // can still go in at index 1 after it.
    if (title.isEmpty())
        header->setFixedHeight(0);
    headerLayout->addWidget(header);
    outer->addWidget(headerBar);

    card = new QFrame(this);
    card->setObjectName(QStringLiteral("UiBoxCard"));
    card->setAttribute(Qt::WA_StyledBackground);
    card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    cardEffect = new QGraphicsOpacityEffect(card);
    cardEffect->setOpacity(1.0);
    card->setGraphicsEffect(cardEffect);
    // Zero duration sets the faded look at once, so a new card does not visibly fade out before
    // setOn(true) brings it in.
    fadeTo(card, fadedOpacity, 0);
    fadeTo(header, fadedOpacity, 0);

    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(2, 2, 2, 2);
    cardLayout->setSpacing(4);
    content = new QWidget(card);
    content->setObjectName(QStringLiteral("UiBoxContent"));
    contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(4);
    cardLayout->addWidget(content);
    outer->addWidget(card);

    // A child of the card outside its layout, so nothing but placeAnchor moves it.
    anchorMarker = new QWidget(card);
    anchorMarker->resize(1, 1);
    anchorMarker->setAttribute(Qt::WA_TransparentForMouseEvents);
    anchorMarker->setStyleSheet(QStringLiteral("background: transparent;"));
    placeAnchor();
}

// Empties the lists and the pointer only; no row and no binder is deleted here.
UiBox::~UiBox()
{
    rows.clear();
    extraRows.clear();
    binderPtr.clear();
}

void UiBox::setOn(bool on)
{
    setProperty("on", on);
    repolishWidget(this);
    const double opacity = on ? 1.0 : fadedOpacity;
    fadeTo(card, opacity, fadeMs);
    fadeTo(header, opacity, fadeMs);
    // The content is disabled rather than the card itself, so setOn causes no EnabledChange of the
    // card and changeEvent does not start a second fade.
    content->setEnabled(on);
    if (configContainer)
        configContainer->setEnabled(on);
}

void UiBox::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::EnabledChange) {
        const double opacity = isEnabled() ? 1.0 : fadedOpacity;
        fadeTo(card, opacity, fadeMs);
        fadeTo(header, opacity, fadeMs);
    }
    QFrame::changeEvent(event);
}

// Animates from the opacity the widget has now. A widget without an opacity effect gets one, and
// an effect of another type is replaced, since a widget holds one graphics effect at a time.
void UiBox::fadeTo(QWidget *widget, double opacity, int ms)
{
    if (!widget)
        return;
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(widget->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(widget);
        effect->setOpacity(1.0);
        widget->setGraphicsEffect(effect);
    }
    if (!effect->property(effectFollowsOpacity).toBool()) {
        // At full opacity the effect changes no pixel, but while enabled every change of a child
        // (a value arriving) repaints the bounding box of everything changed in the card.
        effect->setProperty(effectFollowsOpacity, true);
        QObject::connect(effect, &QGraphicsOpacityEffect::opacityChanged, effect,
                         [effect](qreal opacity) { effect->setEnabled(opacity < 1.0); });
    }
    // Enabled before the first step if either end is below 1.0. Fading in from 0.1 to 1.0 keeps
    // the effect on until opacityChanged reports 1.0, which turns it off; fading out needs it on
    // while the opacity is still 1.0.
    effect->setEnabled(effect->opacity() < 1.0 || opacity < 1.0);
    if (ms <= 0) {
        effect->setOpacity(opacity);
        return;
    }
    // The effect is the parent, so an animation still running goes away together with it.
    auto *animation = new QPropertyAnimation(effect, "opacity", effect);
    animation->setDuration(ms);
    animation->setStartValue(effect->opacity());
    animation->setEndValue(opacity);
    animation->setEasingCurve(QEasingCurve::InOutSine);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void UiBox::flashPendingWrite(QWidget *widget, int ms)
{
    flashProperty(widget, "pendingWrite", ms);
}

ModelBinder *UiBox::binder()
{
    if (!binderPtr) {
        binderPtr = new ModelBinder(db, this);
        // A binder made while the card is hidden starts held, as hideEvent would have left it;
        // showEvent releases it.
        binderPtr->setHeld(hiddenFromView);
    }
    return binderPtr;
}

void UiBox::showEvent(QShowEvent *event)
{
    // Before the card is painted: it never shows a value older than the model's.
    hiddenFromView = false;
    if (binderPtr)
        binderPtr->setHeld(false);
    QFrame::showEvent(event);
}

void UiBox::hideEvent(QHideEvent *event)
{
    hiddenFromView = true;
    if (binderPtr)
        binderPtr->setHeld(true);
    QFrame::hideEvent(event);
}

// Bindings are not carried over, so the caller has to bind its widgets again. The pointer is
// cleared at once although the old binder lives until the event loop deletes it; otherwise
// binder() would return the old one.
void UiBox::resetBinder()
{
    if (binderPtr) {
        binderPtr->deleteLater();
        binderPtr.clear();
    }
    binder();
}

void UiBox::setAnchorSide(int side)
{
    anchorSideValue = side;
    placeAnchor();
}

// Sides 1 to 4 are the middles of the left, right, top and bottom edges, 5 is a point 50 pixels
// from the left on the bottom edge, and other values give the centre. The far edges use size minus
// one to stay on the last pixel: a 200 x 101 card gives (199, 50) for side 2.
QPoint UiBox::anchorPoint() const
{
    const int w = card->width();
    const int h = card->height();
    switch (anchorSideValue) {
    case 1:
        return {0, h / 2};
    case 2:
        return {w - 1, h / 2};
    case 3:
        return {w / 2, 0};
    case 4:
        return {w / 2, h - 1};
    case 5:
        return {50, h - 1};
    default:
        return {w / 2, h / 2};
    }
}

void UiBox::placeAnchor()
{
    if (anchorMarker)
        anchorMarker->move(anchorPoint());
}

void UiBox::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    placeAnchor();
}

// The indicator is built at the first call with true and only hidden or shown afterwards. Until
// then its label and dot are null, which is why setLinkStatus tests them.
void UiBox::showLinkIndicator(bool show)
{
    if (!show) {
        if (linkGroup)
            linkGroup->hide();
        return;
    }
    if (linkGroup) {
        linkGroup->show();
        return;
    }
    if (!headerBar)
        return;
    linkDot = new QLabel(headerBar);
    linkDot->setObjectName(QStringLiteral("LinkDot"));
    linkDot->setFixedSize(10, 10);
    linkDot->setProperty("status", QStringLiteral("na"));
    linkStatusLabel = new QLabel(tr("N/A"), headerBar);
    linkStatusLabel->setObjectName(QStringLiteral("LinkStatus"));
    linkStatusLabel->setProperty("status", QStringLiteral("na"));
    linkStatusLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    linkStatusLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    linkGroup = new QWidget(headerBar);
    linkGroup->setObjectName(QStringLiteral("LinkGroup"));
    auto *layout = new QHBoxLayout(linkGroup);
    layout->setContentsMargins(0, 0, 0, 6);
    layout->setSpacing(6);
    layout->addWidget(linkDot, 0, Qt::AlignVCenter);
    layout->addWidget(linkStatusLabel, 0, Qt::AlignVCenter);
    headerLayout->insertWidget(1, linkGroup, 0, Qt::AlignVCenter);
    headerLayout->insertStretch(2, 1);
    card->setProperty("linkStatus", QStringLiteral("na"));
    repolishWidget(card);
    repolishWidget(linkDot);
    repolishWidget(linkStatusLabel);
}

void UiBox::setLinkStatus(int status)
{
    // Signals mark changes, not reports: 2, 3, 1, 1 emits linkBecameOk once. The initial value 4
    // falls into the default branch, so a card starts as N/A.
    if (status == linkStatusValue)
        return;
    linkStatusValue = status;
    QString text;
    QString word;
    switch (status) {
    case 0:
        text = tr("no link");
        word = QStringLiteral("fail");
        break;
    case 1:
        text = tr("LINK OK");
        word = QStringLiteral("ok");
        break;
    case 2:
        text = tr("tuning");
        word = QStringLiteral("tuning");
        break;
    case 3:
        text = tr("ok + tuning");
        word = QStringLiteral("oktuning");
        break;
    default:
        text = tr("N/A");
        word = QStringLiteral("na");
        break;
    }
    if (linkStatusLabel) {
        linkStatusLabel->setProperty("status", word);
        repolishWidget(linkStatusLabel);
        linkStatusLabel->setText(text);
        linkStatusLabel->updateGeometry();
    }
    if (linkDot) {
        linkDot->setProperty("status", word);
        repolishWidget(linkDot);
    }
    card->setProperty("linkStatus", word);
    repolishWidget(card);
    // Emitted last, so a slot that reads linkStatus() gets the new value. States 2 and 3 emit
    // nothing.
    if (status == 1)
        emit linkBecameOk();
    else if (status == 0)
        emit linkFailed();
}

// Without a model, or when the model lacks the register, the dot is still returned, so the layout
// is the same, but it never pulses.
QWidget *UiBox::createPulseDot(VarTreeModel *sourceModel, const QString &registerName,
                               QWidget *parent)
{
    auto *dot = new QWidget(parent);
    dot->setObjectName(QStringLiteral("PulseDot"));
    dot->setAttribute(Qt::WA_StyledBackground);
    dot->setFixedSize(14, 14);
    dot->setToolTip(tr("Pulses each time a new value arrives"));
    if (sourceModel && sourceModel->findLeaf(registerName)) {
        QPointer<QWidget> guard(dot);
        struct Beat
        {
            QString last;
            // Until then the dot is lit: values meanwhile need not look at it.
            QDeadlineTimer lit{0};
        };
        // Shared, because captures by value are const inside the sink; through the pointer it can
        // still update the state.
        auto beat = std::make_shared<Beat>();
        ModelBinder::Spec spec = ModelBinder::leafSpec(registerName);
        // A value that changes and changes back within a frame still pulses.
        spec.everyValue = true;
        binder()->bind(spec, [guard, beat](const QString &text) {
            if (text == beat->last)
                return;
            // Stored even when no flash follows, so the next value is compared with the newest one
            // and not with the one that lit the dot.
            beat->last = text;
            // A flash while lit would only start a timer that puts the dot out early, just before
            // the next value lights it again: at a value a millisecond, two re-polishes and
            // repaints per value.
            if (!guard || !beat->lit.hasExpired() || guard->property("beat") == QVariant(true))
                return;
            flashProperty(guard, "beat", pulseMs);
            // Runs as long as the flash: after a pulse at 0 ms a change at 100 ms is only
            // remembered, and one at 230 ms pulses if the dot has gone out by then.
            beat->lit.setRemainingTime(pulseMs);
        });
    }
    return dot;
}

// The list is emptied at once, but the row widgets stay in their layout until the event loop
// deletes them.
void UiBox::clearRows()
{
    for (ConfigItemRow *row : std::as_const(rows))
        row->deleteLater();
    rows.clear();
}

void UiBox::setRowWarning(const QString &cfgKey, const QString &text)
{
    ConfigItemRow *row = nullptr;
    for (ConfigItemRow *candidate : std::as_const(rows)) {
        // Ignores case and stops at the first match; a key without a row changes nothing.
        if (candidate->property("cfgKey").toString().compare(cfgKey, Qt::CaseInsensitive) == 0) {
            row = candidate;
            break;
        }
    }
    if (!row)
        return;
    const QString sign = QString(QChar(0x26A0));
    if (!row->keyLabel->text().startsWith(sign))
        row->keyLabel->setText(sign + u' ' + row->keyLabel->text());
    row->keyLabel->setProperty("warn", true);
    repolishWidget(row->keyLabel);
    const QString tip = plainToolTip(text);
    row->setToolTip(tip);
    row->keyLabel->setToolTip(tip);
    if (row->editor) {
        row->editor->setToolTip(tip);
        // The editor keeps the text as given, while the tool tips show what plainToolTip makes of
        // it.
        row->editor->setProperty("warnOnEnable", text);
    }
}
