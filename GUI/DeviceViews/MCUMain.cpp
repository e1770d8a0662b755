/*
 * Assembles the motor-controller page from three cards and supplies the tables that tell them
 * which registers to show. The static functions return plain descriptions; the constructor creates
 * the cards, lines them up and passes each its description together with the database's model.
 * Register names in these tables are matched as text by the cards, so they must be changed on both
 * sides together.
 */
#include "MCUMain.h"

#include "MCUControlBox.h"
#include "MCUPositionBox.h"
#include "MCUSettingsBox.h"
#include "OnlineDatabase.h"
#include "VarTreeModel.h"

#include <QHBoxLayout>

namespace {

// Fills in the width sample and editor width shared by the ordinary signals; positionSpec()
// overrides both afterwards.
SignalPairSpec signalPair(const QString &caption, const QString &setpoint, const QString &value,
                          const QString &secondFactor, double scale, int decimals, int side)
{
    SignalPairSpec spec;
    spec.caption = caption;
    spec.setpointRegister = setpoint;
    spec.valueRegister = value;
    spec.secondFactorRegister = secondFactor;
    spec.scale = scale;
    spec.decimals = decimals;
    spec.side = side;
    spec.widthSample = QStringLiteral("-0000.0");
    spec.setpointWidth = 68;
    return spec;
}

} // namespace

// The order of entries with the same side is their order on the card. An empty setpoint name marks
// a row that has a status value only. "Power [W]" shares its value register with "DC Link [A]" and
// is told apart by its second factor.
QList<SignalPairSpec> MCUMain::signalTable()
{
    return {
        signalPair(QStringLiteral("DC Link [A]"), QStringLiteral("Input current setpoint"),
                   QStringLiteral("Hv input current"), QString(), 0.001, 1, 0),
        signalPair(QStringLiteral("DC Link [V]"), QString(), QStringLiteral("Hv input voltage"),
                   QString(), 1.0, -1, 0),
        signalPair(QStringLiteral("Power [W]"), QString(), QStringLiteral("Hv input current"),
                   QStringLiteral("Hv input voltage"), 0.001, 0, 0),
        signalPair(QStringLiteral("Speed [RPM]"), QStringLiteral("Rpm setpoint"),
                   QStringLiteral("Rpm"), QString(), 1.0, -1, 1),
        signalPair(QStringLiteral("Motor [A]"), QStringLiteral("Phase current setpoint"),
                   QStringLiteral("Phase current"), QString(), 0.001, 1, 1),
        signalPair(QStringLiteral("PWM [%]"), QStringLiteral("Pwm setpoint"), QStringLiteral("Pwm"),
                   QString(), 1.0, -1, 1),
    };
}

// Position values are longer than the others, so the sample has seven digits and the editor is 90
// wide instead of 68.
SignalPairSpec MCUMain::positionSpec()
{
    SignalPairSpec spec =
        signalPair(QStringLiteral("Position"), QStringLiteral("Position setpoint"),
                   QStringLiteral("Position"), QString(), 1.0, -1, 1);
    spec.widthSample = QStringLiteral("-0000000");
    spec.setpointWidth = 90;
    return spec;
}

// The first row is found by address and the second by register name. Mask 15 keeps the low four
// bits, values 0 to 15. The address 68 is a decimal literal, 0x44, unlike the register texts that
// MCUControlBox reads as hexadecimal.
QList<DriveStateSpec> MCUMain::driveStateRows()
{
    DriveStateSpec mode;
    mode.kind = 0;
    mode.caption = QStringLiteral("Drive mode");
    mode.address = 68;
    mode.mask = 15;
    mode.poll = true;
    DriveStateSpec polePairs;
    polePairs.kind = 1;
    polePairs.caption = QStringLiteral("Pole pairs");
    polePairs.registerName = QStringLiteral("Motor pole pair number");
    polePairs.poll = false;
    return {mode, polePairs};
}

// Without a database the model is null, and the control card's bind() then returns without
// building rows.
MCUMain::MCUMain(OnlineDatabase *database, const HwFwTexts &hwFw, QWidget *parent)
    : QWidget(parent)
    , db(database)
    , model(database ? database->model : nullptr)
    , texts(hwFw)
{
    setObjectName(QStringLiteral("MCUMain"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAutoFillBackground(true);
    setAttribute(Qt::WA_StyledBackground);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // Ties the page's size to the layout's size hint, so the page grows when bind() adds rows to
    // the cards.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    settings = new MCUSettingsBox(tr(""), database, texts, this);
    control = new MCUControlBox(tr(""), database, this);
    position = new MCUPositionBox(tr(""), database, this);
    for (QWidget *card :
         {static_cast<QWidget *>(settings.data()), static_cast<QWidget *>(control.data()),
          static_cast<QWidget *>(position.data())}) {
        card->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        layout->addWidget(card, 0, Qt::AlignLeft | Qt::AlignTop);
    }

    position->bind(model, positionSpec());
    settings->bind(model, driveStateRows());
    control->bind(model, signalTable());
}
