/*
 * Describes three modem pages as data: which rows each card has, which register stands behind each
 * row, and how the link metrics are scaled. Small helpers build the rows in two forms, one with a
 * single register name and one with a list of names chosen by index. The three layout functions
 * fill a ModemLayout from them, and entries they leave alone keep the struct's defaults.
 * resolveRowName() is the counterpart that turns a row and an index back into one register name.
 */
#include "ModemLayout.h"

namespace {

Metric metric(const ConfigDef &def, double fullScale, double scale)
{
    Metric m;
    // Assigns only the ConfigDef part of the metric, which carries over the kind and the list of
    // names; the two scaling values are set separately afterwards.
    static_cast<ConfigDef &>(m) = def;
    m.fullScale = fullScale;
    m.scale = scale;
    return m;
}

Metric plainMetric(const QString &name, double fullScale, double scale)
{
    return metric(plainRow(QString(), name), fullScale, scale);
}

Metric indexedMetric(const QStringList &names, double fullScale, double scale)
{
    return metric(perIndexRow(QString(), names), fullScale, scale);
}

// Gives four names, the first without a number. It is passed separately because it can differ from
// the stem: "Signal quality ts" is followed by "Signal quality ts dh 2" up to "Signal quality ts
// dh 4".
QStringList numbered(const QString &first, const QString &stem)
{
    return {first, stem + QStringLiteral(" 2"), stem + QStringLiteral(" 3"),
            stem + QStringLiteral(" 4")};
}

} // namespace

ConfigDef plainRow(const QString &label, const QString &registerName, double step)
{
    ConfigDef def;
    def.label = label;
    def.registerName = registerName;
    def.step = step;
    return def;
}

// Kind 2 marks a row whose register depends on the index. registerName is set to the first name
// too, so code that reads only that field still gets a usable one; with an empty list it stays
// empty.
ConfigDef perIndexRow(const QString &label, const QStringList &names, double step)
{
    ConfigDef def;
    def.label = label;
    def.kind = 2;
    def.perIndexNames = names;
    def.registerName = names.isEmpty() ? QString() : names.first();
    def.step = step;
    return def;
}

// For the names "Baud uart1" and "Baud uart2", index 1 gives "Baud uart2", while -1 or 5 falls
// back to "Baud uart1". A list of one name thus serves every index. Rows of another kind, or with
// an empty list, give their registerName.
QString resolveRowName(const ConfigDef &def, int index)
{
    if (def.kind != 2 || def.perIndexNames.isEmpty())
        return def.registerName;
    if (index >= 0 && index < def.perIndexNames.size())
        return def.perIndexNames.at(index);
    return def.perIndexNames.first();
}

// All rows here are plain, so resolveRowName() returns the same name for every index; telling
// modems apart is left to the lookup under each modem's parent or bank.
ModemLayout modemNodeLayout()
{
    ModemLayout l;
    l.dataPortRows = {plainRow("BITRATE", "Bitrate"), plainRow("FRAMING", "Framing enable"),
                      plainRow("DEST", "Destination")};
    l.settingsRows = {plainRow("LINK TUN.", "Linktuning enable"), plainRow("ACM", "Acm enable"),
                      plainRow("TX GAIN", "Bank0 tx gain ts", 10.0),
                      plainRow("SOFT RESET", "Soft reset")};
    l.uplinkRows = {plainRow("MOD", "modulation"), plainRow("Ul.F", "uplink frequency"),
                    plainRow("CRC", "crc ts"), plainRow("Retr.", "retransmit ts")};
    l.downlinkRows = {plainRow("TEMP", "temp dh"), plainRow("Dl.F", "downlink frequency")};
    l.dhModemRows = {plainRow("NAME", "Name"), plainRow("ADDRESS", "Addr"),
                     plainRow("TS DATA P.", "Port"), plainRow("PRIORITY", "Priority")};
    // The %1 is a place for a number. resolveRowName() does not fill it in, so whoever uses this
    // name has to.
    l.modemTypeDef = plainRow("TYPE", "Modem %1 type");
    l.linkTuningDef = plainRow(QString(), "Linktuning enable");
    // Banked like the uplink rows, so that each modem's clear button resets its own counters.
    l.counterRows = {plainRow(QString(), "crc ts"), plainRow(QString(), "retransmit ts")};
    // The order is fixed and the same in all three layouts: entries 0 to 2 are signal quality,
    // gain and traffic for the upstream side, 3 to 5 the same for the downstream side.
    l.linkMetrics[0] = plainMetric("signal quality ts", 0.0, 1.0);
    l.linkMetrics[1] = plainMetric("rx gain ts", 1023.0, 1.0);
    l.linkMetrics[2] = plainMetric("traffic upstream", 200000.0, 10.0);
    l.linkMetrics[3] = plainMetric("signal quality dh", 0.0, 1.0);
    l.linkMetrics[4] = plainMetric("rx gain dh", 255.0, 1.0);
    l.linkMetrics[5] = plainMetric("traffic downstream", 15000.0, 10.0);
    return l;
}

// Uses lists of names instead of plain rows: a list of one for a register all indexes share, a
// longer one where each index has its own.
ModemLayout topsideModemLayout()
{
    ModemLayout l;
    l.dataPortRows = {perIndexRow("BITRATE", {"Baud uart1", "Baud uart2"}),
                      perIndexRow("DEST", {"Addr data port1", "Addr data port2"})};
    l.settingsRows = {
        perIndexRow("LINK TUN.", {"Linktuning enable"}), perIndexRow("ACM", {"Acm control"}),
        perIndexRow("TX GAIN", {"Tx gain"}, 10.0), perIndexRow("SOFT RESET", {"Soft reset"})};
    l.uplinkRows = {perIndexRow("MOD", {"Modulation"}), perIndexRow("Ul.F", {"Uplink frequency"}),
                    perIndexRow("CRC", {"Crc counter"}),
                    perIndexRow("Retr.", {"Retransmit count / Nack limit"})};
    // Index 0 reads "Pcb temp dh" and index 3 reads "Pcb temp dh 4", so each downhole modem shows
    // its own temperature.
    l.downlinkRows = {perIndexRow("TEMP", numbered("Pcb temp dh", "Pcb temp dh")),
                      perIndexRow("Dl.F", {"Downlink frequency"})};
    l.dhModemRows = {plainRow("NAME", "Name"),
                     perIndexRow("ADDRESS", {"Addr data port1", "Addr data port2",
                                             "Addr data port3", "Addr data port4"}),
                     perIndexRow("PRIORITY", {"Low priority enable"})};
    l.linkTuningDef = perIndexRow(QString(), {"Linktuning enable"});
    // These are the registers behind the CRC and Retr. rows above; a name changed there has to
    // change here too, or the clear button and the display part ways.
    l.counterRows = {perIndexRow(QString(), {"Crc counter"}),
                     perIndexRow(QString(), {"Retransmit count / Nack limit"})};
    l.linkUpDef = perIndexRow(QString(), {"Link up"});
    l.linkTuningActiveDef = perIndexRow(QString(), {"Link tuning active"});
    l.linkMetrics[0] =
        indexedMetric(numbered("Signal quality ts", "Signal quality ts dh"), 0.0, 1.0);
    l.linkMetrics[1] = indexedMetric({"Gain setting"}, 250.0, 1.0);
    l.linkMetrics[2] = indexedMetric({"Traffic data upstream"}, 200000.0, 10.0);
    l.linkMetrics[3] = indexedMetric(numbered("Signal quality dh", "Signal quality dh"), 0.0, 1.0);
    l.linkMetrics[4] = indexedMetric(numbered("Rx gain dh", "Rx gain dh"), 250.0, 1.0);
    l.linkMetrics[5] = indexedMetric({"Traffic data downstream"}, 15000.0, 10.0);
    l.dhEnableSwitch = false;
    return l;
}

ModemLayout downholeModemLayout()
{
    ModemLayout l;
    l.dataPortRows = {perIndexRow("BITRATE", {"Baud uart1", "Baud uart2"}),
                      perIndexRow("ADDRESS", {"Addr data port1", "Addr data port2"})};
    l.settingsRows = {perIndexRow("Rx gain multiplier", {"Gain multiplier dh"}),
                      perIndexRow("Rx gain", {"Rx gain dh"}),
                      perIndexRow("Tx gain", {"Tx gain dh"}),
                      perIndexRow("Token release ena", {"Token release enable"}),
                      perIndexRow("Gateway enable", {"Dh gateway enable"}),
                      perIndexRow("Uart2 dataport ena", {"Uart2 dataport enable"}),
                      perIndexRow("Serial buffer status ena", {"Serial buffer status enable"}),
                      perIndexRow("Data delay info ena", {"data delay info enable"}),
                      perIndexRow("Soft Reset", {"Soft reset"})};
    // With the uplink card switched off below, the modulation and counter rows that the topside
    // layout keeps under uplink are listed here instead.
    l.downlinkRows = {perIndexRow("TEMP", {"Pcb temp dh"}),
                      perIndexRow("MOD", {"Modulation"}),
                      perIndexRow("Dl.F", {"Downlink frequency"}),
                      perIndexRow("CRC", {"Crc counter"}),
                      perIndexRow("Dropped", {"Packages dropped"}),
                      perIndexRow("Retr.", {"Retransmit count / Nack limit"})};
    // One counter more than in the other layouts, matching the extra "Dropped" row.
    l.counterRows = {perIndexRow(QString(), {"Crc counter"}),
                     perIndexRow(QString(), {"Retransmit count / Nack limit"}),
                     perIndexRow(QString(), {"Packages dropped"})};
    l.linkUpDef = perIndexRow(QString(), {"Link up"});
    l.linkTuningActiveDef = perIndexRow(QString(), {"Link tuning active"});
    // Entry 1 is explicitly left empty and entry 0 is not set at all, so this layout names no
    // register for upstream signal quality or gain.
    l.linkMetrics[1] = Metric();
    l.linkMetrics[2] = indexedMetric({"Traffic data upstream"}, 200000.0, 10.0);
    l.linkMetrics[3] = indexedMetric({"Signal quality dh"}, 0.0, 1.0);
    l.linkMetrics[4] = indexedMetric({"Rx gain dh"}, 250.0, 1.0);
    l.linkMetrics[5] = indexedMetric({"Traffic data downstream"}, 15000.0, 10.0);
    l.surfaceTitle = QStringLiteral("DH Modem");
    l.hasDhModemBoxes = false;
    l.hwFwBelowSettings = true;
    l.showUplink = false;
    l.dhEnableSwitch = false;
    // The first string is the register name of the "Uart2 dataport ena" row, not its label, so the
    // two have to be changed together.
    l.enableWarnings = {qMakePair(
        QStringLiteral("Uart2 dataport enable"),
        QStringLiteral("Enabling UART2 as a data port will end this connection.\n\nPort 2 is the "
                       "status port the Quaysight talks over. Once it carries data the modem "
                       "stops answering status requests, and the only way back is the 25 s window "
                       "after the next power cycle, during which the port comes up in status mode "
                       "again.\n\nEnable it anyway?"))};
    return l;
}
