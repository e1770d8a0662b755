/*
 * Checks the communication settings dialog from the outside: which rows and pages it shows for the
 * interfaces in the store, and how it reacts while it is open. A test registers its interfaces,
 * builds the dialog, finds the controls by object name or label text and compares texts, values
 * and enabled states. Changes to a settings object after that, such as plugging in or connecting,
 * must show up in the open dialog at once, as the checks follow without waiting. The help texts
 * and the folder chooser are tested here as well.
 */
#include "HelpButton.h"
#include "InterfaceHelp.h"
#include "SettingsDialogTestKit.h"

#include <QFileDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QtTest>

using namespace SettingsDialogTestKit;

namespace {

// The ids end up in the pages' object names: serialPage_ plus the id for serial and CAN adapters,
// udpPage_ plus the id for UDP. Their sort order matters too, as selectingPages() relies on the
// CAN id coming before "UDP".
const QString serialId = QStringLiteral("pts-7");
const QString canId = QStringLiteral("PCAN_USB_A1B2");
const QString udpId = QStringLiteral("UDP");

QListWidget *listOf(const CommunicationSettingsDialog &dialog)
{
    return dialog.findChild<QListWidget *>(QStringLiteral("interfaceList"));
}

QStringList listTexts(const QListWidget *list)
{
    // Section headers and the footnote are list items as well, so they appear among the texts and
    // count in the row numbers.
    QStringList texts;
    for (int row = 0; row < list->count(); ++row)
        texts << list->item(row)->text();
    return texts;
}

} // namespace

class TestCommSettingsDialog : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and each data row, so interfaces registered by
    // one do not show up in the next.
    void init() { freshStore(); }

    void emptyListShowsHintUntilAnAdapterArrives()
    {
        // Registered but not present: the store has an entry, yet the list must look as if there
        // were no interface.
        SerialBusSettings *serial = addInterface(serialId, "USB UART (pts-7)", 6, false);
        CommunicationSettingsDialog dialog;
        dialog.show();
        // The checks of visibility and geometry below need a window that is really on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QListWidget *list = listOf(dialog);
        QVERIFY(list);

        QCOMPARE(listTexts(list), QStringList({"Application", "General", "Interfaces"}));
        // Rows 0 and 2 are the section headers. Without item flags they can be neither selected
        // nor reached by key.
        for (int row : {0, 2}) {
            QCOMPARE(list->item(row)->flags(), Qt::NoItemFlags);
            QCOMPARE(list->item(row)->font().capitalization(), QFont::AllUppercase);
        }
        // The hint is a label laid over the list's viewport and not a list item, so it is missing
        // from the texts above and its position has to be checked separately.
        auto *hint = list->viewport()->findChild<QLabel *>("NoInterfacesHint");
        QVERIFY(hint);
        QCOMPARE(hint->text(), noInterfaceHintHtml());
        QCOMPARE(hint->property("compact").toBool(), true);
        QVERIFY(hint->isVisible());
        // Sits below the rows, not over them.
        QVERIFY(hint->geometry().top() >= list->visualItemRect(list->item(2)).bottom());
        // Equal limits pin the list at 290 while the hint is shown; with an interface listed it
        // may vary from 200 to 260.
        QCOMPARE(list->minimumWidth(), 290);
        QCOMPARE(list->maximumWidth(), 290);
        QVERIFY(!pageOf(dialog, "serialPage_" + serialId));

        // The page, the row and the footnote must appear in the dialog that is already open.
        // findChild() also finds hidden labels, so the hint has to be gone from the viewport and
        // not just hidden.
        serial->setPresent(true);
        QVERIFY(pageOf(dialog, "serialPage_" + serialId));
        QVERIFY(!list->viewport()->findChild<QLabel *>("NoInterfacesHint"));
        QCOMPARE(list->minimumWidth(), 200);
        QCOMPARE(list->maximumWidth(), 260);
        QCOMPARE(listTexts(list),
                 QStringList({"Application", "General", "Interfaces", "USB UART (pts-7)",
                              "Only connected interfaces\nare listed."}));
        QCOMPARE(list->item(4)->flags(), Qt::NoItemFlags);

        // A new adapter stands above the footnote as well.
        addInterface(canId, "PCAN-USB 1", 2);
        // The newcomer takes row 4 and pushes the footnote to row 5. It goes below the serial
        // adapter in row 3 although its id sorts before "pts-7": adapters that arrive later are
        // appended.
        QVERIFY(pageOf(dialog, "serialPage_" + canId));
        QCOMPARE(list->item(4)->text(), QString("PCAN-USB 1"));
        QCOMPARE(list->item(5)->text(), QString("Only connected interfaces\nare listed."));
    }

    void pageRowsByKind_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QStringList>("rates");

        // The last, empty entry is the row without a label that holds the help link.
        const QStringList discovery = {"Discovery:", "Node Range Start:", "Node Range End:", ""};
        const QStringList canRates = {"50000", "83300", "125000", "250000", "500000", "1000000"};
        QTest::newRow("serial") << serialId << 6 << "serialPage_" + serialId
                                << QStringList(
                                       {"Protocol:", "Baud Rate [Bit/s]:", "Framing:",
                                        "CAN / UART Gateway: CAN Format:", "GUI Address:"}) +
                                       discovery
                                << QStringList({"300", "600", "1200", "2400", "4800", "9600",
                                                "19200", "38400", "57600", "76800", "115200",
                                                "125000", "140625", "225000", "230400", "281250",
                                                "375000"});
        // CAN adapters share the serialPage_ prefix but have no protocol or framing row.
        QTest::newRow("can") << canId << 2 << "serialPage_" + canId
                             << QStringList({"Baud Rate [Bit/s]:", "CAN Format:", "GUI Address:"}) +
                                    discovery
                             << canRates;
        // The empty rate list is not compared with anything, as this page has no baud rate row.
        QTest::newRow("udp") << udpId << 7 << "udpPage_" + udpId
                             << QStringList({"IP Address:", "Receiver Port:", "Sender Port:",
                                             "Framing:", "GUI Address:"}) +
                                    discovery
                             << QStringList();
    }

    void pageRowsByKind()
    {
        QFETCH(QString, id);
        QFETCH(int, type);
        QFETCH(QString, page);
        QFETCH(QStringList, rows);
        QFETCH(QStringList, rates);

        // The same fields are set for every kind of interface, including those its page does not
        // show, such as the IP address of a serial adapter.
        addInterface(id, "Interface " + id, type, true, [](SerialBusSettings *s) {
            s->setGuiAddress(9);
            s->setIpAddress(QHostAddress("10.0.0.9"));
            // The rate has to be one the page offers: 57600 is in the serial list but not in the
            // CAN list, and 500000 the other way round.
            s->setBaudRate(s->interfaceType == 6 ? 57600 : 500000);
            s->setCanFrameFormat(1);
        });
        CommunicationSettingsDialog dialog;
        QWidget *widget = pageOf(dialog, page);
        QVERIFY(widget);
        // Compares labels and order exactly, so an additional, missing or moved row fails, and so
        // does a hidden row that should be shown.
        QCOMPARE(shownRows(widget), rows);

        // Every control shows the stored value and has the same width.
        QCOMPARE(field<QSpinBox>(widget, "GUI Address:")->value(), 9);
        QCOMPARE(field<QSpinBox>(widget, "GUI Address:")->width(), 220);
        // field() gives null where the page has no such row, so the UDP case skips this block. The
        // row check above already ensures that the block is not skipped by mistake.
        if (auto *baud = field<QComboBox>(widget, "Baud Rate [Bit/s]:")) {
            QCOMPARE(comboTexts(baud), rates);
            QCOMPARE(baud->currentData().toInt(), type == 6 ? 57600 : 500000);
        }
        // The serial page names this row after the gateway, the CAN page uses the short label and
        // the UDP page has neither.
        for (const char *label : {"CAN Format:", "CAN / UART Gateway: CAN Format:"}) {
            if (auto *format = field<QComboBox>(widget, label)) {
                QCOMPARE(comboTexts(format), QStringList({"Auto-detect per node", "Base (11-bit)",
                                                          "Extended (29-bit)"}));
                // The stored value 1 is not the position in the box: it selects the third entry,
                // at index 2.
                QCOMPARE(format->currentText(), QString("Extended (29-bit)"));
                QVERIFY(!format->toolTip().isEmpty());
            }
        }
        if (auto *ip = field<QLineEdit>(widget, "IP Address:")) {
            QCOMPARE(ip->text(), QString("10.0.0.9"));
            QCOMPARE(ip->property("invalid").toBool(), false);
            // The two ports were not set above, so these are the values a new settings object
            // starts with.
            QCOMPARE(field<QSpinBox>(widget, "Receiver Port:")->value(), 65533);
            QCOMPARE(field<QSpinBox>(widget, "Sender Port:")->value(), 49152);
        }
        QVERIFY(widget->findChild<QLabel *>("WarningLabel"));
        // The dialog is not shown in this test, so isVisible() would be false in any case;
        // isHidden() tells that the label was hidden on purpose.
        QVERIFY(widget->findChild<QLabel *>("WarningLabel")->isHidden());
    }

    // Takes one interface through plugged in, unplugged, switched on and switched off again.
    // Unplugging changes just how the list row looks, while switching on locks the page and the
    // restore button.
    void unpluggedAndSwitchedOnInterfaces()
    {
        SerialBusSettings *s = addInterface(serialId, "USB UART (pts-7)", 6);
        CommunicationSettingsDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Its page must be the current one: the warning can only be visible there, and the restore
        // button acts on the page that is selected.
        dialog.selectInterface(serialId);
        QListWidgetItem *item = itemWithKey(dialog, serialId);
        QWidget *page = pageOf(dialog, "serialPage_" + serialId);
        auto *group = page->findChild<QGroupBox *>();
        auto *warning = page->findChild<QLabel *>("WarningLabel");
        QPushButton *restore = restoreButton(dialog);
        QVERIFY(item && group && warning && restore);
        QCOMPARE(item->toolTip(), serialId);
        QVERIFY(restore->isEnabled());

        // An absent adapter gets grey text and a suffix but stays editable, so it can be set up
        // before it is plugged in again.
        s->setPresent(false);
        QCOMPARE(item->text(), QString("USB UART (pts-7) (unplugged)"));
        QCOMPARE(item->foreground().color(), QColor("#718392"));
        QCOMPARE(item->toolTip(), serialId + " - unplugged; settings can still be changed");
        QVERIFY(group->isEnabled());
        QVERIFY(restore->isEnabled());

        s->setPresent(true);
        // The grey is the same as for an unplugged adapter, but the suffix is gone. The tooltip
        // and the warning explain why the page is locked.
        s->setConnected(true);
        QCOMPARE(item->text(), QString("USB UART (pts-7)"));
        QCOMPARE(item->foreground().color(), QColor("#718392"));
        QCOMPARE(item->toolTip(),
                 serialId + " - switched on, disconnect it to change its settings");
        QVERIFY(!group->isEnabled());
        QVERIFY(warning->isVisible());
        QCOMPARE(warning->text(),
                 QString("Disconnect the interface to modify communication settings."));
        QVERIFY(!restore->isEnabled());
        QCOMPARE(restore->toolTip(), QString("Disconnect the interface to change its settings"));

        s->setConnected(false);
        // The colour has to be removed rather than set to some normal colour, so that the row
        // follows the list's own style again.
        QVERIFY(!item->data(Qt::ForegroundRole).isValid());
        QCOMPARE(item->toolTip(), serialId);
        QVERIFY(group->isEnabled());
        QVERIFY(!warning->isVisible());
        QVERIFY(restore->isEnabled());
        QCOMPARE(restore->toolTip(),
                 QString("Reset the settings on this page to their default values"));
    }

    // Ids and names come from outside and may look like markup. They must be shown literally and
    // not be rendered.
    void namesFromDriversStayPlainText()
    {
        const QString id = QStringLiteral("<b>1234</b>");
        addInterface(id, "<i>Adapter</i>", 6);
        CommunicationSettingsDialog dialog;
        dialog.selectInterface(id);
        QListWidgetItem *item = itemWithKey(dialog, id);
        QVERIFY(item);
        // Qt renders a tooltip that looks like HTML as rich text. Such an id is therefore escaped
        // and wrapped in a paragraph that keeps its spaces, while an ordinary id such as "pts-7"
        // is used as it is.
        QCOMPARE(item->toolTip(),
                 QString("<p style=\"white-space:pre\">&lt;b&gt;1234&lt;/b&gt;</p>"));

        // Has to exist before restoreDefaults(), which does not return until its question is
        // answered.
        ModalAnswerer no(QMessageBox::No);
        dialog.restoreDefaults();
        QCOMPARE(no.boxes.size(), 1);
        // The name stands here unescaped, which is right because the box is set to plain text;
        // with escaping the user would read "&lt;i&gt;".
        QCOMPARE(no.boxes.first().text,
                 QString("Reset the settings of <i>Adapter</i> to their default values?"));
        QCOMPARE(no.boxes.first().textFormat, Qt::PlainText);
    }

    void selectingPages()
    {
        {
            // In its own scope, so this dialog is gone before the interfaces are added. With
            // nothing to select, General stays current.
            CommunicationSettingsDialog empty;
            empty.selectFirstInterface();
            QCOMPARE(listOf(empty)->currentItem()->text(), QString("General"));
        }
        // UDP is registered first on purpose: if selectFirstInterface() went by the order of
        // registration, it would pick UDP instead of the CAN adapter.
        addInterface(udpId, "UDP", 7);
        addInterface(canId, "PCAN-USB 1", 2);
        CommunicationSettingsDialog dialog;
        QListWidget *list = listOf(dialog);
        auto *stack = dialog.findChild<QStackedWidget *>("interfaceStack");
        QCOMPARE(list->currentItem()->text(), QString("General"));
        QCOMPARE(stack->currentWidget()->objectName(), QString("generalPage"));

        dialog.selectInterface(udpId);
        QCOMPARE(stack->currentWidget()->objectName(), "udpPage_" + udpId);
        // An id that is not found falls back to General instead of keeping the UDP page, and so
        // does the empty id below.
        dialog.selectInterface("udp"); // ids compare case-sensitively
        QCOMPARE(list->currentItem()->text(), QString("General"));
        dialog.selectInterface(udpId);
        dialog.selectInterface(QString());
        QCOMPARE(list->currentItem()->text(), QString("General"));
        dialog.selectFirstInterface(); // ids ascending: the CAN adapter first
        QCOMPARE(stack->currentWidget()->objectName(), "serialPage_" + canId);

        // Keys move past the section headers and the footnote.
        dialog.selectInterface(QString());
        // General is row 1 and above it is just the "Application" header, which cannot be
        // selected, so the selection stays.
        QTest::keyClick(list, Qt::Key_Up);
        QCOMPARE(list->currentItem()->text(), QString("General"));
        // Jumps over the "Interfaces" header in row 2 to the CAN adapter in row 3.
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(list->currentItem()->data(Qt::UserRole).toString(), canId);
        // The first press reaches UDP in row 4, the second finds the footnote below it and must
        // leave the selection there.
        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(list->currentItem()->data(Qt::UserRole).toString(), udpId);
    }

    void telemetryProtocolRows_data()
    {
        QTest::addColumn<int>("storedRate");
        QTest::addColumn<int>("modemRate");
        QTest::addColumn<int>("rateAfterSwitchingBack");
        // The telemetry protocol offers 115200 and 125000. A stored 38400 is neither, so it
        // becomes 115200, and it remains 115200 after switching back: the earlier rate is not
        // restored.
        QTest::newRow("38400 becomes the topside modem") << 38400 << 115200 << 115200;
        QTest::newRow("125000 stays the downhole modem") << 125000 << 125000 << 125000;
    }

    void telemetryProtocolRows()
    {
        QFETCH(int, storedRate);
        QFETCH(int, modemRate);
        QFETCH(int, rateAfterSwitchingBack);
        SerialBusSettings *s =
            addInterface(serialId, "USB UART (pts-7)", 6, true,
                         [&](SerialBusSettings *s) { s->setBaudRate(storedRate); });
        CommunicationSettingsDialog dialog;
        QWidget *page = pageOf(dialog, "serialPage_" + serialId);
        auto *protocol = field<QComboBox>(page, "Protocol:");
        auto *baud = field<QComboBox>(page, "Baud Rate [Bit/s]:");
        QCOMPARE(comboTexts(protocol), QStringList({"VLM Protocol", "Telemetry Protocol"}));

        // The entry is chosen by the protocol value it carries, so the test does not depend on the
        // order of the entries.
        protocol->setCurrentIndex(protocol->findData(1));
        // The baud rate row stays but is now called "Modem:", and the framing, gateway, address
        // and discovery rows are hidden.
        QCOMPARE(shownRows(page), QStringList({"Protocol:", "Modem:"}));
        // It must be the same combo box with other entries, since the pointer taken before the
        // switch is used again below.
        QCOMPARE(field<QComboBox>(page, "Modem:"), baud);
        QCOMPARE(comboTexts(baud), QStringList({"TS modem (topside)", "DH modem (downhole)"}));
        QCOMPARE(baud->itemData(0).toInt(), 115200);
        QCOMPARE(baud->itemData(1).toInt(), 125000);
        QCOMPARE(baud->currentData().toInt(), modemRate);
        // Changing controls must leave the settings object alone, so that cancelling the dialog
        // has nothing to undo.
        QCOMPARE(s->baudRate, storedRate); // nothing stored before Save
        QCOMPARE(s->protocol, 0);

        protocol->setCurrentIndex(protocol->findData(0));
        // The full serial page again: five rows of its own and four for discovery, with 17 rates
        // in the box.
        QCOMPARE(shownRows(page).size(), 9);
        QCOMPARE(field<QComboBox>(page, "Baud Rate [Bit/s]:"), baud);
        QCOMPARE(baud->count(), 17);
        QCOMPARE(baud->currentData().toInt(), rateAfterSwitchingBack);
    }

    void discoveryModes()
    {
        // A range is stored together with broadcast mode, to show that the page displays it even
        // while it is not in use.
        addInterface(udpId, "UDP", 7, true, [](SerialBusSettings *s) {
            s->setEnableBroadcast(true);
            s->setSweepScanLower(10);
            s->setSweepScanUpper(20);
        });
        CommunicationSettingsDialog dialog;
        QWidget *page = pageOf(dialog, "udpPage_" + udpId);
        auto *mode = field<QComboBox>(page, "Discovery:");
        auto *start = field<QSpinBox>(page, "Node Range Start:");
        auto *end = field<QSpinBox>(page, "Node Range End:");
        QCOMPARE(comboTexts(mode), QStringList({"Passive", "Broadcast", "Sweep"}));
        QCOMPARE(mode->currentIndex(), 1);
        // The closed box must explain the mode that is selected, so its tooltip has to follow the
        // tooltip of the current entry.
        QCOMPARE(mode->toolTip(), mode->itemData(1, Qt::ToolTipRole).toString());
        QVERIFY(mode->toolTip().startsWith("Periodically sends one broadcast frame"));
        // The node range can be edited in Sweep mode alone; leaving that mode disables the fields
        // but keeps their numbers.
        QVERIFY(!start->isEnabled() && !end->isEnabled());
        QCOMPARE(start->value(), 10);
        QCOMPARE(end->value(), 20);

        mode->setCurrentIndex(2);
        QVERIFY(start->isEnabled() && end->isEnabled());
        QVERIFY(mode->toolTip().startsWith("Never broadcasts."));
        mode->setCurrentIndex(0);
        QVERIFY(!start->isEnabled() && !end->isEnabled());
        QCOMPARE(start->value(), 10);
        QVERIFY(mode->toolTip().startsWith("Sends nothing to find nodes."));

        // The link's row has no label, so it is looked up by an empty text.
        auto *help = field<QLabel>(page, QString());
        QVERIFY(help);
        QVERIFY(help->text().contains("href=\"discovery\""));
        QVERIFY(help->text().contains("Which discovery mode should I use?"));

        // The link and the "?" button open the user manual at their anchors.
        QStringList opened;
        // Replaces the handler used by the whole process with one that notes the anchors. It
        // refers to a local variable and so has to be reset before this function ends.
        helpRequestHandler() = [&opened](QWidget *, const QString &anchor) { opened << anchor; };
        emit help->linkActivated(QStringLiteral("discovery"));
        // The link asks for its own anchor, "discovery", while the dialog's property names the
        // anchor that the "?" button uses.
        QCOMPARE(dialog.property("helpAnchor").toString(), QStringLiteral("comm-settings"));
        auto *box = dialog.findChild<QDialogButtonBox *>();
        QPushButton *helpButton = nullptr;
        for (QAbstractButton *button : box->buttons()) {
            if (box->buttonRole(button) == QDialogButtonBox::HelpRole)
                helpButton = qobject_cast<QPushButton *>(button);
        }
        QVERIFY(helpButton);
        helpButton->click();
        helpRequestHandler() = {};
        QCOMPARE(opened, QStringList({"discovery", "comm-settings"}));
    }

    // Addresses that are incomplete although a lenient parser may accept some of them; the dialog
    // must insist on four complete parts.
    void ipFieldMarking_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("valid");
        QTest::newRow("trailing dot") << "192.168.1." << false;
        QTest::newRow("two parts") << "192.168" << false; // QHostAddress reads 192.0.0.168
        QTest::newRow("single number") << "7" << false;
        QTest::newRow("complete") << "10.1.2.3" << true;
    }

    void ipFieldMarking()
    {
        QFETCH(QString, typed);
        QFETCH(bool, valid);
        addInterface(udpId, "UDP", 7);
        CommunicationSettingsDialog dialog;
        auto *ip = field<QLineEdit>(pageOf(dialog, "udpPage_" + udpId), "IP Address:");
        QPushButton *save = dialogButton(dialog, QDialogButtonBox::Save);
        QVERIFY(save->isEnabled());

        // Selects the address already in the field, so that the first key typed replaces it.
        ip->selectAll();
        QTest::keyClicks(ip, typed);
        // Makes sure that the field let every key through; the marking is then tested with exactly
        // this text.
        QCOMPARE(ip->text(), typed);
        QCOMPARE(ip->property("invalid").toBool(), !valid);
        // The red mark, the Save button and validate() have to agree, or the user could save an
        // address that is marked as invalid.
        QCOMPARE(save->isEnabled(), valid);
        QCOMPARE(dialog.validate(), valid);

        if (!valid) { // completing the address clears the mark
            ip->selectAll();
            QTest::keyClicks(ip, "192.168.1.20");
            QCOMPARE(ip->property("invalid").toBool(), false);
            QVERIFY(save->isEnabled());
        }
    }

    void interfaceHelpTexts()
    {
        QCOMPARE(linkHtml("https://example.com/a", "A"),
                 QString("<a href=\"https://example.com/a\" style=\"color:#9EDBE3;\">A</a>"));

        const QString adapters = supportedAdaptersHtml();
        const QStringList rows = adapters.split("<br>");
        // Splitting at the breaks gives one piece more than there are rows, because the text ends
        // with a break: four adapters make five pieces, the last one empty.
        QCOMPARE(rows.size(), 5); // four rows, each closed by a line break
        QVERIFY(rows.last().isEmpty());
        // The first group takes the address, the second the visible name. Links that are not https
        // or lack the colour do not match, so their names would be missing below.
        const QRegularExpression link("<a href=\"(https://[^\"]+)\" style=\"color:#9EDBE3;\">"
                                      "([^<]+)</a>");
        const QList<QPair<QStringList, QString>> expected = {
            {{"PEAK PCAN-USB"}, "CAN"},
            {{"CANdo ISO"}, "CAN"},
            {{"NI USB-8473", "USB-8502"}, "CAN"},
            {{"USB-serial adapter"}, "RS-232 / RS-485, any COM port"},
        };
        for (int i = 0; i < expected.size(); ++i) {
            const QString &row = rows.at(i);
            QVERIFY(row.startsWith("&bull;&nbsp;<a href="));
            QVERIFY(row.endsWith(
                QString(" <span style=\"color:#8FA3AE;\">%1</span>").arg(expected.at(i).second)));
            QStringList names;
            // A row may hold several links: the third one yields two names, which the later check
            // wants separated by a slash.
            for (auto it = link.globalMatch(row); it.hasNext();)
                names << it.next().captured(2);
            QCOMPARE(names, expected.at(i).first);
        }
        QVERIFY(rows.at(2).contains("</a> / <a href="));

        const QString hint = noInterfaceHintHtml();
        QVERIFY(hint.startsWith("<p style=\"margin:0 0 6px 0; font-size:16px; font-weight:600; "
                                "color:#FFC99B;\">No interface found</p>"));
        // The hint contains the same adapter list without its final break: chopped(4) cuts off the
        // four characters of "<br>", so that the paragraph ends right after the last row.
        QVERIFY(hint.contains(adapters.chopped(4) + "</p>"));
        QVERIFY(hint.endsWith("color:#8FA3AE;\">The adapter's driver must be installed.</p>"));
    }

    void browseStartsInAnExistingFolderOrHome()
    {
        CommunicationSettingsDialog dialog;
        QWidget *general = pageOf(dialog, "generalPage");
        QVERIFY(general);
        // The field of this row is a plain widget that holds both the line edit and the button, so
        // it is fetched without a type and searched.
        QWidget *row = field(general, "Register Files:");
        auto *edit = row->findChild<QLineEdit *>();
        auto *browse = row->findChild<QPushButton *>("browseButton");
        QVERIFY(edit && browse);
        QCOMPARE(browse->toolTip(), QString("Browse..."));

        const QString existing = TestEnvironment::makeFolder("browse-start");
        // A folder that does not exist leads to the home folder; spaces around an existing path
        // must be ignored when the start folder is chosen.
        const QList<QPair<QString, QString>> cases = {
            {"/no/such/folder/here", QDir::homePath()},
            {"  " + existing + "  ", existing},
        };
        for (const auto &[text, expectedStart] : cases) {
            edit->setText(text);
            QString seenStart;
            QString seenTitle;
            ModalAnswerer answerer;
            // Runs while the chooser is open and before it is rejected, which is the one moment
            // when its folder and title can be read.
            answerer.onModal = [&](QWidget *modal) {
                if (auto *chooser = qobject_cast<QFileDialog *>(modal)) {
                    seenStart = chooser->directory().absolutePath();
                    seenTitle = chooser->windowTitle();
                }
            };
            // Returns once the answerer has rejected the chooser, so both values are filled in by
            // the next line.
            browse->click();
            // Canonical paths make a folder equal to itself when it is reached through a symbolic
            // link. If no chooser opened, the start stays empty and the comparison fails.
            QCOMPARE(QFileInfo(seenStart).canonicalFilePath(),
                     QFileInfo(expectedStart).canonicalFilePath());
            QCOMPARE(seenTitle, QString("Select Folder"));
            // Cancelling must not tidy the text either: the spaces around the second path are
            // still there.
            QCOMPARE(edit->text(), text); // cancelled: unchanged
        }
    }
};

// Provides main(). The moc output is included after it because a class with Q_OBJECT that is
// defined in a .cpp file needs its generated code in the same translation unit.
QUAYSIGHT_TEST_MAIN(TestCommSettingsDialog)
#include "tst_commsettingsdialog.moc"
