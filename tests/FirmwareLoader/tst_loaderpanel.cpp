// The Firmware Loader panel offscreen, its worker against the bootloader simulator on a pty pair.
#include "BootSimRig.h"
#include "CommunicationSettings.h"
#include "DialogDriver.h"
#include "FirmwareCmdHelpDialog.h"
#include "FirmwareLoaderPanel.h"
#include "FirmwareLoaderTab.h"
#include "GatewaySettings.h"
#include "InstalledHooks.h"
#include "MainWindow.h"
#include "PortFactory.h"
#include "Quaysight.h"
#include "SerialBusSettings.h"
#include "SerialPort.h"
#include "ServerTestHelpers.h"
#include "TestChildProcess.h"
#include "TestEnvironment.h"
#include "ToggleSlider.h"
#include "UpdateReport.h"
#include "WidgetByText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace BootSimRig;
using FwLoader::LoaderState;

namespace {

// Returns the first box with this placeholder, or nullptr. Several callers use the result
// unchecked, so a placeholder changed in the panel has to be changed in the helpers below as well.
QComboBox *comboWithPlaceholder(QWidget *root, const QString &placeholder)
{
    const QList<QComboBox *> all = root->findChildren<QComboBox *>();
    for (QComboBox *c : all) {
        if (c->placeholderText() == placeholder)
            return c;
    }
    return nullptr;
}

QComboBox *interfaceList(QWidget *panel)
{
    return comboWithPlaceholder(panel, QStringLiteral("No interface detected"));
}

QComboBox *statusList(QWidget *panel)
{
    return comboWithPlaceholder(panel, QStringLiteral("Select TS STATUS port"));
}

// Recognised by its content: three entries, the first of them the 2.x protocol. The tests select
// by index, 0 for 2.x, 1 for the telemetry protocol 1.x and 2 for wireline, so the order of the
// entries matters to them.
QComboBox *protocolList(QWidget *panel)
{
    const QList<QComboBox *> all = panel->findChildren<QComboBox *>();
    for (QComboBox *c : all) {
        if (c->count() == 3 && c->itemText(0) == QLatin1String("VLM Node (2.x)"))
            return c;
    }
    return nullptr;
}

// The baud rate is the box that can be typed into, and that alone identifies it. A second editable
// box in the panel could be returned in its place.
QComboBox *baudList(QWidget *panel)
{
    const QList<QComboBox *> all = panel->findChildren<QComboBox *>();
    for (QComboBox *c : all) {
        if (c->isEditable())
            return c;
    }
    return nullptr;
}

QTextEdit *logOf(QWidget *panel)
{
    return panel->findChild<QTextEdit *>(QStringLiteral("FirmwareLoaderLog"));
}

// The newest line is at index 0, because the panel writes at the top. Empty lines at the end are
// cut off so that line counts do not depend on a closing line break.
QStringList logLines(QWidget *panel)
{
    QStringList lines = logOf(panel)->toPlainText().split(QLatin1Char('\n'));
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Lines without their time stamp.
QStringList logTexts(QWidget *panel)
{
    QStringList texts;
    const QStringList lines = logLines(panel);
    // "12:34:56  Interface open" becomes "Interface open". Lines without a stamp, such as the
    // later lines of a longer message, stay as they are.
    static const QRegularExpression stamp(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d  "));
    for (QString line : lines)
        texts << line.remove(stamp);
    return texts;
}

// Returns the texts in sorted order, so expected lists have to be written in alphabetical order.
// Buttons outside the list of names, Browse... or Clear Log for example, are left out, and a
// hidden button counts when it is enabled.
QStringList enabledOperationButtons(QWidget *panel)
{
    static const QStringList names = {
        QStringLiteral("Enter Bootloader"), QStringLiteral("Enter Upload Mode"),
        QStringLiteral("Exit Upload Mode"), QStringLiteral("Cancel"),
        QStringLiteral("Erase / Program / Verify"), QStringLiteral("Start Application"),
        QStringLiteral("Scan Devices"), QStringLiteral("Read HW Info"),
        QStringLiteral("Read FW Info"), QStringLiteral("Read Node Address"),
        QStringLiteral("Read Boot Info"), QStringLiteral("Erase Device"),
        QStringLiteral("Program Device"), QStringLiteral("Verify Device")};
    QStringList enabled;
    const QList<QPushButton *> all = panel->findChildren<QPushButton *>();
    for (QPushButton *b : all) {
        if (names.contains(b->text()) && b->isEnabled())
            enabled << b->text();
    }
    enabled.sort();
    return enabled;
}

// Waits for the interface to open by itself, clicks Enter Bootloader and waits for the node.
bool enterBootloaderByClick(QWidget *panel)
{
    // Enter Bootloader is enabled once the port is open, which the panel does on its own. Clicking
    // earlier would do nothing, as a disabled button ignores click().
    if (!QTest::qWaitFor([panel] {
            return enabledOperationButtons(panel).contains(QStringLiteral("Enter Bootloader"));
        }, 10000))
        return false;
    withText<QPushButton>(panel, QStringLiteral("Enter Bootloader"))->click();
    // Read Boot Info is the sign of a connected node. The 1.x and wireline protocols never enable
    // it, so this helper works with 2.x only.
    return QTest::qWaitFor([panel] {
        return enabledOperationButtons(panel).contains(QStringLiteral("Read Boot Info"));
    }, 20000);
}

// Makes a serial interface known to the program under id, shown as "id port". The panel lists it
// only while it is present, and needs no real device for that: tests that never open the port pass
// a path that cannot be opened.
SerialBusSettings *serialPort(const QString &id, const QString &device, bool present = true)
{
    SerialBusSettings *s = settingsForInterface(id, id + QStringLiteral(" port"), 6);
    s->deviceID = device;
    s->baudRate = 115200;
    s->baudRates = {9600, 115200};
    s->framing = 0;
    s->setPresent(present);
    return s;
}

// The bootloader simulator on a pty pair with its flash dumped, the port listed as portId, an
// image of bytes random bytes and its hex file, and the logs in the rig's folder. The hex file's
// path, empty when something did not start.
QString programRig(Rig &rig, const QString &portId, int bytes, SerialBusSettings **port,
                   QString *binary)
{
    // The simulator takes the second end of the pair and the panel's port the first. When either
    // does not start, port and binary are left untouched, so the caller has to check the returned
    // path before using them.
    if (!rig.pty.start() || !rig.sim.start({QStringLiteral("--serial"), rig.pty.second(),
                                            QStringLiteral("--dump"), rig.dumpPath()}))
        return QString();
    *port = serialPort(portId, rig.pty.first());
    *binary = randomBinary(rig.dir, QStringLiteral("image.bin"), bytes);
    // The update log is written to this folder, so it stays inside the rig and every test starts
    // without one.
    CommunicationSettings::instance()->logFilesFolderPath = rig.path(QStringLiteral("logs"));
    return objcopyHex(*binary, rig.path(QStringLiteral("image.hex")));
}

// Answers the panel's own report notice, which is no message box.
void answerNoticeSoon(const QString &button, bool dontShowAgain, QStringList *seen)
{
    // Has to be called before the click that raises the notice: that click does not return until
    // the notice is closed, and this timer then fires in the notice's own event loop.
    QTimer::singleShot(50, [=] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal) {
            // No notice yet, so look again in 50 ms. This goes on until a modal window appears, so
            // it is meant only for a click that does raise one.
            answerNoticeSoon(button, dontShowAgain, seen);
            return;
        }
        // The title is noted before the click below closes the window.
        seen->append(modal->windowTitle());
        if (dontShowAgain)
            withText<QCheckBox>(modal, QStringLiteral("Don't show this again"))->setChecked(true);
        withText<QPushButton>(modal, button)->click();
    });
}

} // namespace

class TestLoaderPanel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void layoutWithoutInterfaces();
    void logNewestLineOnTop();
    void enableTable_data();
    void enableTable();
    void commandLine();
    void interfaceListsAndAutomaticOpen();
    void takeOverQuestion();
    void reportNoticeAndProgramRun();
    void teardownDuringJobReleasesEverything();
    void logOrReportQueueAPipeNobodyReads_data();
    void logOrReportQueueAPipeNobodyReads();
    void openedOnceFromTheShell();
    void firmwareFromTheServer();
    void portListedByRawIdOpens();
    void typedBaudRateCountsWhenComplete();
    void baudRateBelowTheLowestIsNotUsed_data();
    void baudRateBelowTheLowestIsNotUsed();
    void refusalReasonAndFixedPitch();
};

void TestLoaderPanel::initTestCase()
{
    // Resources linked in from a library have to be registered by hand; the style sheet the tests
    // load from :/resources depends on it.
    Q_INIT_RESOURCE(quaysight);
    // These two names decide where QSettings keeps its values, so the tests have a place of their
    // own.
    QCoreApplication::setOrganizationName(QStringLiteral("Velmora"));
    QCoreApplication::setApplicationName(QStringLiteral("PanelTest"));
    // Settings go to a plain INI file, which interfaceListsAndAutomaticOpen reads back with
    // another program.
    QSettings::setDefaultFormat(QSettings::IniFormat);
}

// Runs before each test function and each data row. A fresh settings file and an empty QSettings
// keep the last interface, the baud rates and the hidden notice of one test from steering the
// next.
void TestLoaderPanel::init()
{
    CommunicationSettings::instance()->resetForTests(
        TestEnvironment::makeFolder(QStringLiteral("settings")) + QStringLiteral("/comm.ini"));
    QSettings().clear();
}

// With no interface known the panel has to explain itself: the list is empty and disabled, the
// switch is disabled and no operation can be started.
void TestLoaderPanel::layoutWithoutInterfaces()
{
    FirmwareLoaderPanel panel;
    QCOMPARE(panel.objectName(), QStringLiteral("FirmwareLoaderPanel"));
    QStringList titles;
    for (QGroupBox *g : panel.findChildren<QGroupBox *>())
        titles << g->title();
    // The order in which the boxes are found is of no interest, so it is taken out of the
    // comparison.
    titles.sort();
    QCOMPARE(titles, (QStringList{QStringLiteral("Extended Control"), QStringLiteral("Firmware"),
                                  QStringLiteral("Target")}));
    QComboBox *interfaces = interfaceList(&panel);
    QVERIFY(interfaces);
    QCOMPARE(interfaces->count(), 0);
    QVERIFY(!interfaces->isEnabled());
    QVERIFY(withText<QLabel>(&panel, QStringLiteral(
                                         "Plug in an interface - it appears here automatically")));
    auto *openSwitch = panel.findChild<ToggleSlider *>(QStringLiteral("FirmwareLoaderOpenSwitch"));
    QVERIFY(openSwitch && !openSwitch->isEnabled());
    QCOMPARE(protocolList(&panel)->currentText(), QStringLiteral("VLM Node (2.x)"));
    // The doubled ampersand is how Qt writes a plain one in a button; a single one would mark a
    // shortcut. text() returns it doubled, so the search has to use that form.
    auto *format = withText<QPushButton>(&panel, QStringLiteral("Download && Use"));
    QVERIFY(format && format->isHidden());
    QVERIFY(withText<QPushButton>(&panel, QStringLiteral("Erase / Program / Verify"))
                ->property("accent")
                .toBool());
    QCOMPARE(enabledOperationButtons(&panel), QStringList());
    // The newest line comes first, so the protocol line was written before the one about the
    // interfaces.
    QCOMPARE(logTexts(&panel),
             (QStringList{QStringLiteral("No interface detected. Connect a CAN or serial adapter."),
                          QStringLiteral("VLM Node Bootloader Protocol 2.x selected")}));

    {
        // In its tab beside the sidebar of a 1280 x 720 screen, with the program's style sheet, no
        // text is cut: buttons and check boxes as wide as their texts, long lines wrapped.
        QFile css(QStringLiteral(":/resources/style.css"));
        QVERIFY(css.open(QIODevice::ReadOnly));
        qApp->setStyleSheet(QString::fromUtf8(css.readAll()));
        // The style sheet belongs to the whole application. The guard takes it off even when a
        // check below returns early, so that later tests do not run with it.
        const auto plainSheet = qScopeGuard([] { qApp->setStyleSheet(QString()); });
        panel.resize(960, 640);
        panel.show();
        // Widths are final only once the window is shown and laid out with the style sheet.
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        QStringList cut;
        for (QAbstractButton *b : panel.findChildren<QAbstractButton *>()) {
            // A button narrower than its size hint cuts its text. Hidden ones are skipped, as the
            // layout gives them no room.
            if (b->isVisible() && !b->text().isEmpty() && b->width() < b->sizeHint().width())
                cut << b->text();
        }
        for (QLabel *l : panel.findChildren<QLabel *>()) {
            if (!l->isVisible() || l->text().isEmpty())
                continue;
            // A wrapped label is cut when it is too low for the text at its present width, any
            // other label when it is too narrow.
            if (l->wordWrap() ? l->height() < l->heightForWidth(l->width())
                              : l->width() < l->sizeHint().width())
                cut << l->text();
        }
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral(" | "))));
        panel.hide();
    }

    // The serial number stays within 32 bits: a larger number would reach another node.
    QLineEdit *serial = nullptr;
    for (QLineEdit *e : panel.findChildren<QLineEdit *>()) {
        if (e->placeholderText() == QLatin1String("Any"))
            serial = e;
    }
    QVERIFY(serial);
    // 4294967295 is the largest number of 32 bits. The next one has ten digits as well, so a limit
    // on the length alone would let it through.
    const struct { const char *text; bool accepted; } cases[] = {
        {"4294967295", true}, {"4294967296", false}, {"9999999999", false},
        {"12345678901", false}, {"12a", false}, {"0", true}};
    for (const auto &c : cases) {
        QString text = QString::fromLatin1(c.text);
        int pos = 0;
        // validate() may change the text it is given, hence the copy. Only Acceptable counts: an
        // input that is merely unfinished is as good as refused here.
        QCOMPARE(serial->validator()->validate(text, pos) == QValidator::Acceptable, c.accepted);
    }
}

void TestLoaderPanel::logNewestLineOnTop()
{
    FirmwareLoaderPanel panel;
    // The panel writes lines of its own when it is made, and the counts below need an empty log.
    withText<QPushButton>(&panel, QStringLiteral("Clear Log"))->click();
    // With no line to add to, the text becomes a line of its own, without a time stamp and without
    // the carriage return at its end.
    panel.appendToNewestLine(QStringLiteral("only\r"));
    QCOMPARE(logLines(&panel), QStringList{QStringLiteral("only")});
    panel.appendLog(QStringLiteral("Interface open\r"));
    // Three lines from one call, split at \r\n and at a lone \r. They keep their order under each
    // other, with the stamp on the first only.
    panel.appendLog(QStringLiteral("a\r\nb\rc"));
    // "Newest line" means the topmost one, so the text goes behind "a" and not behind "c", which
    // was the last part of the same message.
    panel.appendToNewestLine(QStringLiteral(" done\r"));
    const QStringList lines = logLines(&panel);
    QCOMPARE(lines.size(), 5);
    QVERIFY(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d  a done$")).match(lines[0]).hasMatch());
    QCOMPARE(lines.mid(1, 2), (QStringList{QStringLiteral("b"), QStringLiteral("c")}));
    QVERIFY(lines[3].endsWith(QLatin1String("  Interface open")));
    QCOMPARE(lines[4], QStringLiteral("only"));
    QCOMPARE(normalizeLogText(QStringLiteral("x\r\n\r\n")), QStringLiteral("x"));
}

void TestLoaderPanel::enableTable_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<bool>("singleStep");
    QTest::addColumn<bool>("file");
    QTest::addColumn<LoaderState>("state");
    QTest::addColumn<QStringList>("enabled");

    // Sets the four fields that differ from row to row; the other fields of LoaderState keep their
    // defaults unless a row sets them below.
    const auto state = [](bool busy, int op, bool open, bool connected) {
        LoaderState s;
        s.busy = busy;
        s.operation = op;
        s.interfaceOpen = open;
        s.connected = connected;
        return s;
    };
    // A node about which all is known, so that no button stays off for want of information and the
    // rows show the effect of protocol, file and single step alone.
    LoaderState connectedAll = state(false, FwLoader::EnterBootloader, true, true);
    connectedAll.appValid = connectedAll.hwInfoKnown = connectedAll.fwInfoKnown =
        connectedAll.nodeAddressKnown = true;
    LoaderState bootWait = state(true, FwLoader::EnterBootloader, true, false);
    bootWait.cancellable = true;
    LoaderState scanning = state(true, FwLoader::Scan, true, false);
    scanning.cancellable = true;

    QTest::newRow("closed") << 0 << false << false << state(false, FwLoader::None, false, false)
                            << QStringList();
    QTest::newRow("open 2.x")
        << 0 << false << false << state(false, FwLoader::Open, true, false)
        << QStringList{QStringLiteral("Enter Bootloader"), QStringLiteral("Scan Devices")};
    // Scanning belongs to 2.x, so the same open port offers one button less here.
    QTest::newRow("open 1.x") << 1 << false << false << state(false, FwLoader::Open, true, false)
                              << QStringList{QStringLiteral("Enter Bootloader")};
    QTest::newRow("connected, no file")
        << 0 << false << false << connectedAll
        << QStringList{QStringLiteral("Enter Bootloader"), QStringLiteral("Read Boot Info"),
                       QStringLiteral("Read FW Info"), QStringLiteral("Read HW Info"),
                       QStringLiteral("Read Node Address"), QStringLiteral("Start Application")};
    // A file brings Erase / Program / Verify, and single step adds Erase, Program and Verify on
    // their own. The names are in the sorted order of enabledOperationButtons.
    QTest::newRow("connected, file, single step")
        << 0 << true << true << connectedAll
        << QStringList{QStringLiteral("Enter Bootloader"), QStringLiteral("Erase / Program / Verify"),
                       QStringLiteral("Erase Device"), QStringLiteral("Program Device"),
                       QStringLiteral("Read Boot Info"), QStringLiteral("Read FW Info"),
                       QStringLiteral("Read HW Info"), QStringLiteral("Read Node Address"),
                       QStringLiteral("Start Application"), QStringLiteral("Verify Device")};
    // The same state as the row above, without the four Read buttons.
    QTest::newRow("connected 1.x, single step")
        << 1 << true << true << connectedAll
        << QStringList{QStringLiteral("Enter Bootloader"), QStringLiteral("Erase / Program / Verify"),
                       QStringLiteral("Erase Device"), QStringLiteral("Program Device"),
                       QStringLiteral("Start Application"), QStringLiteral("Verify Device")};
    // Wireline has Enter Upload Mode in place of Enter Bootloader, and neither Erase Device nor
    // Start Application.
    QTest::newRow("wireline connected, single step")
        << 2 << true << true << connectedAll
        << QStringList{QStringLiteral("Enter Upload Mode"),
                       QStringLiteral("Erase / Program / Verify"),
                       QStringLiteral("Program Device"), QStringLiteral("Verify Device")};
    QTest::newRow("waiting for the bootloader") << 0 << true << true << bootWait
                                                << QStringList{QStringLiteral("Cancel")};
    QTest::newRow("scanning") << 0 << true << true << scanning
                              << QStringList{QStringLiteral("Cancel")};
    // A busy worker that cannot be cancelled leaves nothing to click, not even Cancel.
    QTest::newRow("busy, not cancellable")
        << 0 << true << true << state(true, FwLoader::Verify, true, true) << QStringList();
}

void TestLoaderPanel::enableTable()
{
    QFETCH(int, protocol);
    QFETCH(bool, singleStep);
    QFETCH(bool, file);
    QFETCH(LoaderState, state);
    QFETCH(QStringList, enabled);

    FirmwareLoaderPanel panel;
    // Protocol, check box and file are set before the state arrives, as they would be in use.
    protocolList(&panel)->setCurrentIndex(protocol);
    withText<QCheckBox>(&panel, QStringLiteral("Single step programming"))->setChecked(singleStep);
    if (file) {
        for (QLineEdit *e : panel.findChildren<QLineEdit *>()) {
            // The file need not exist: for the buttons it only counts that a path is entered.
            if (e->placeholderText() == QLatin1String("No firmware file selected"))
                e->setText(QStringLiteral("/tmp/x.hex"));
        }
    }
    // The state is handed in directly, so the rows need neither a port nor a node.
    panel.onWorkerState(state);
    QCOMPARE(enabledOperationButtons(&panel), enabled);
}

void TestLoaderPanel::commandLine()
{
    FirmwareLoaderPanel panel;
    // isVisible() is false for every child of a window that is not shown, so the check on the
    // command line further down needs this.
    panel.show();
    auto *edit = panel.findChild<QLineEdit *>(QStringLiteral("FirmwareLoaderCmdLine"));
    QVERIFY(edit && edit->isHidden());
    QTest::keyClick(logOf(&panel), Qt::Key_Return);
    QVERIFY(edit->isVisible());
    QVERIFY(withText<QPushButton>(&panel, QStringLiteral("Command Line"))->isChecked());

    // Spaces around a line are cut off before it is echoed. A tab does not separate words, so the
    // command of the third line is "wr\t-sn" and not "wr".
    for (const char *line : {"set -i CAN0", "  get -b ", "wr\t-sn 5"}) {
        edit->setText(QString::fromLatin1(line));
        QTest::keyClick(edit, Qt::Key_Return);
    }
    const QStringList texts = logTexts(&panel);
    // Each answer stands above the echo of its command, since the log grows at the top; reading
    // from below gives the order of entry.
    QCOMPARE(texts.mid(0, 6), (QStringList{QStringLiteral("Command 'wr\t-sn': not available yet"),
                                           QStringLiteral("> wr\t-sn 5"),
                                           QStringLiteral("Command 'get': not available yet"),
                                           QStringLiteral("> get -b"),
                                           QStringLiteral("Command 'set': not available yet"),
                                           QStringLiteral("> set -i CAN0")}));
    // Up walks back through the history, Down forward to an empty line.
    QTest::keyClick(edit, Qt::Key_Up);
    QCOMPARE(edit->text(), QStringLiteral("wr\t-sn 5"));
    QTest::keyClick(edit, Qt::Key_Up);
    QTest::keyClick(edit, Qt::Key_Up);
    // The third Up already reached the oldest command. One more stays there instead of leaving the
    // history or starting over at the newest.
    QTest::keyClick(edit, Qt::Key_Up);
    QCOMPARE(edit->text(), QStringLiteral("set -i CAN0"));
    QTest::keyClick(edit, Qt::Key_Down);
    QCOMPARE(edit->text(), QStringLiteral("get -b"));
    QTest::keyClick(edit, Qt::Key_Down);
    // From "get -b" the first Down leads to the newest command and the second past it, to an empty
    // line.
    QTest::keyClick(edit, Qt::Key_Down);
    QCOMPARE(edit->text(), QString());

    // Capital letters and words behind the command make no difference to help.
    edit->setText(QStringLiteral("HELP me"));
    QTest::keyClick(edit, Qt::Key_Return);
    auto *help = panel.findChild<FirmwareCmdHelpDialog *>(QStringLiteral("FirmwareCmdHelpDialog"));
    QVERIFY(help && help->isVisible());
    QCOMPARE(help->windowTitle(), QStringLiteral("Firmware Loader - Command Line Help"));
    // The dialog's text is compared with the file in the source tree, so QUAYSIGHT_SOURCE_DIR has
    // to point there.
    QFile source(qEnvironmentVariable("QUAYSIGHT_SOURCE_DIR") +
                 QStringLiteral("/GUI/resources/help/firmware-commands.txt"));
    QVERIFY(source.open(QIODevice::ReadOnly));
    const QByteArray expected = source.readAll();
    // Pins the length of the help text, so a change to that file needs a new number here. It also
    // keeps an empty file from matching an empty dialog.
    QCOMPARE(expected.count('\n'), 54);
    QCOMPARE(help->findChild<QPlainTextEdit *>()->toPlainText(),
             QString::fromUtf8(expected));

    edit->setText(QStringLiteral("clear"));
    QTest::keyClick(edit, Qt::Key_Return);
    // The log is completely empty afterwards: not even the echo of "clear" remains.
    QCOMPARE(logOf(&panel)->toPlainText(), QString());
}

void TestLoaderPanel::interfaceListsAndAutomaticOpen()
{
    if (!SocatPtyPair::available())
        QSKIP("socat is not installed");
    Rig rig;
    QVERIFY(rig.startSerialSim({}));
    SerialBusSettings *port = serialPort(QStringLiteral("pts-b"), rig.pty.first());
    // Not present, so it must be missing from the list although its settings are known. The UDP
    // interface below is absent in the same way.
    serialPort(QStringLiteral("pts-a"), QStringLiteral("/dev/null"), false);
    SerialBusSettings *tele = serialPort(QStringLiteral("pts-c"), QStringLiteral("/dev/null"));
    // This protocol marks the port as the telemetry port, which the status list is expected to
    // choose by itself.
    tele->protocol = 1;
    settingsForInterface(QStringLiteral("PCAN-1"), QStringLiteral("PCAN 1"), 2)->setPresent(true);
    settingsForInterface(QStringLiteral("UDP-1"), QStringLiteral("UDP 1"), 7)->setPresent(false);
    // The stored choice has to be in place before the panel is made. It names the second entry of
    // the list, so taking simply the first would show.
    QSettings().setValue(QStringLiteral("FirmwareLoader/lastInterface"), QStringLiteral("pts-b"));
    // 250000 is not among the port's rates of 9600 and 115200, so it tests that a stored rate is
    // kept as it is.
    QSettings().setValue(QStringLiteral("FirmwareLoader/baud/pts-b"), 250000);

    FirmwareLoaderPanel panel;
    QComboBox *interfaces = interfaceList(&panel);
    QStringList listed;
    for (int i = 0; i < interfaces->count(); ++i)
        listed << interfaces->itemData(i).toString();
    QCOMPARE(listed, (QStringList{QStringLiteral("PCAN-1"), QStringLiteral("pts-b"),
                                  QStringLiteral("pts-c")}));
    QCOMPARE(interfaces->currentData().toString(), QStringLiteral("pts-b"));
    QComboBox *status = statusList(&panel);
    // Only the two serial ports can carry the status; the CAN interface is in the first list but
    // not in this one.
    QCOMPARE(status->count(), 2);
    QCOMPARE(status->currentData().toString(), QStringLiteral("pts-c")); // the telemetry port
    QVERIFY(withText<QLabel>(&panel, QStringLiteral("USB UART  |  framing off")));

    // A stored rate outside the list is still shown and used.
    QComboBox *baud = baudList(&panel);
    QVERIFY(baud);
    QCOMPARE(baud->currentText(), QStringLiteral("250000"));
    QCOMPARE(baud->itemText(1), QStringLiteral("38400"));

    // The free interface opens by itself and is marked as the loader's.
    QTRY_VERIFY_WITH_TIMEOUT(port->heldByFirmwareLoader, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(logTexts(&panel).contains(QStringLiteral("Interface open")), 10000);
    // The loader's own rate, also while the tab is in the background.
    QVERIFY(logTexts(&panel).contains(
        QStringLiteral("%1 interface selected. Baudrate: 250000").arg(rig.pty.first())));
    // The port opens in the worker, so the buttons follow some time after the log line.
    QTRY_COMPARE_WITH_TIMEOUT(enabledOperationButtons(&panel),
                              (QStringList{QStringLiteral("Enter Bootloader"),
                                           QStringLiteral("Scan Devices")}),
                              10000);

    // Choosing 1.x by hand forces and stores 38400.
    protocolList(&panel)->setCurrentIndex(1);
    QCOMPARE(logTexts(&panel).constFirst(),
             QStringLiteral("Telemetry Bootloader Protocol 1.x selected. Baudrate set to 38400."));
    QCOMPARE(baud->currentText(), QStringLiteral("38400"));

    // The settings group as a standard INI reader sees it.
    QSettings().sync();
    QProcess python;
    // QSettings writes the slash of a subgroup as a backslash, so the key in the file is
    // baud\pts-b. The four backslashes here become two in the Python source, and those stand for
    // one.
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import configparser,sys\nc=configparser.ConfigParser()\n"
                                 "c.read(sys.argv[1])\ns=c['FirmwareLoader']\n"
                                 "print(s['lastInterface'], s['lastStatusInterface'], "
                                 "s['baud\\\\pts-b'])"),
                  QSettings().fileName()});
    QVERIFY(python.waitForFinished(helperProcessWaitMs));
    QCOMPARE(python.readAllStandardOutput().trimmed(), QByteArray("pts-b pts-c 38400"));
}

void TestLoaderPanel::takeOverQuestion()
{
    if (!SocatPtyPair::available())
        QSKIP("socat is not installed");
    Rig rig;
    QVERIFY(rig.startSerialSim({}));
    SerialBusSettings *port = serialPort(QStringLiteral("pts-main"), rig.pty.first());
    // Makes the port look in use by the main program before the panel sees it for the first time.
    port->setConnected(true);

    FirmwareLoaderPanel panel;
    QStringList released;
    // The test plays the main window, which lets go of the port when asked. Signal and slot are in
    // one thread, so the port is free again by the time the panel's emit returns.
    connect(&panel, &FirmwareLoaderPanel::disconnectInterfaceRequested, this,
            [&](const QString &id) {
                released << id;
                CommunicationSettings::instance()->settingsFor(id)->setConnected(false);
            });
    auto *warning = panel.findChild<QLabel *>(QStringLiteral("WarningLabel"));
    QCOMPARE(warning->text(),
             QStringLiteral("pts-main port is connected in Quaysight. Disconnect it before "
                            "programming."));
    QVERIFY(!warning->isHidden());
    // Time for an automatic open that must not happen. Without the wait the check below could pass
    // merely by being early.
    QTest::qWait(100);
    QVERIFY(!port->heldByFirmwareLoader); // never taken by the automatic open

    auto *openSwitch = panel.findChild<ToggleSlider *>(QStringLiteral("FirmwareLoaderOpenSwitch"));
    DialogDriver driver;
    driver.answer = QStringLiteral("&No");
    // The question is answered while this call runs, so the box, the log line and the switch can
    // be checked right after it.
    openSwitch->setValue(1);
    QCOMPARE(driver.boxes.size(), 1);
    QCOMPARE(driver.boxes[0].title, QStringLiteral("Interface in use"));
    QCOMPARE(driver.boxes[0].text,
             QStringLiteral("pts-main port is connected in Quaysight.\n\nDisconnect it there and "
                            "use it for the firmware loader?"));
    QCOMPARE(logTexts(&panel).constFirst(),
             QStringLiteral("Cancelled: pts-main port is connected in Quaysight"));
    // After a No the switch has to go back, or it would show an open port that the loader does not
    // have.
    QCOMPARE(openSwitch->value(), 0);
    QVERIFY(released.isEmpty() && port->connected && !port->heldByFirmwareLoader);

    driver.answer = QStringLiteral("&Yes");
    openSwitch->setValue(1);
    QCOMPARE(released, QStringList{QStringLiteral("pts-main")});
    QVERIFY(logTexts(&panel).contains(QStringLiteral("pts-main port disconnected in Quaysight")));
    // The port is marked as held before it is really open; the worker reports that later, hence
    // the wait on the next line.
    QVERIFY(port->heldByFirmwareLoader);
    QTRY_VERIFY_WITH_TIMEOUT(logTexts(&panel).contains(QStringLiteral("Interface open")), 10000);
}

void TestLoaderPanel::reportNoticeAndProgramRun()
{
    if (!SocatPtyPair::available())
        QSKIP("socat is not installed");
    Rig rig;
    SerialBusSettings *port = nullptr;
    QString binary;
    const QString hex = programRig(rig, QStringLiteral("pts-prog"), 4 * 1024, &port, &binary);
    QVERIFY(!hex.isEmpty());

    FirmwareLoaderPanel panel;
    panel.show();
    // The node has to be connected first, because Erase / Program / Verify stays disabled without
    // it.
    QVERIFY(enterBootloaderByClick(&panel));
    DialogDriver driver;
    // The file dialog that Browse... opens is answered with this path.
    driver.files << hex;
    withText<QPushButton>(&panel, QStringLiteral("Browse..."))->click();
    QVERIFY(logTexts(&panel).constFirst().startsWith(QStringLiteral("Firmware file selected: ")));

    // Verify never asks; Erase / Program / Verify does, and Cancel queues nothing.
    withText<QCheckBox>(&panel, QStringLiteral("Single step programming"))->setChecked(true);
    QStringList notices;
    // The box "Don't show this again" is ticked although the notice is cancelled: the choice must
    // count only together with Download, which the check of the setting below confirms.
    answerNoticeSoon(QStringLiteral("Cancel"), true, &notices);
    withText<QPushButton>(&panel, QStringLiteral("Erase / Program / Verify"))->click();
    QCOMPARE(notices, QStringList{QStringLiteral("Firmware update report")});
    QCOMPARE(logTexts(&panel).constFirst(), QStringLiteral("Download cancelled"));
    QVERIFY(!QSettings().value(QStringLiteral("FirmwareLoader/hideGatewayReportNotice")).toBool());

    // The same tick, this time with Download, so now it is stored and the run starts.
    answerNoticeSoon(QStringLiteral("Download"), true, &notices);
    withText<QPushButton>(&panel, QStringLiteral("Erase / Program / Verify"))->click();
    QCOMPARE(notices.size(), 2);
    QVERIFY(QSettings().value(QStringLiteral("FirmwareLoader/hideGatewayReportNotice")).toBool());
    // Already true when click() returns, so a second click cannot queue another run. Programming
    // cannot be cancelled, so Cancel is off as well.
    QCOMPARE(enabledOperationButtons(&panel), QStringList());
    if (qEnvironmentVariableIsSet("QUAYSIGHT_PANEL_SCREENSHOT")) {
        // A look at the panel during a program run, with the program's style sheet.
        QFile css(QStringLiteral(":/resources/style.css"));
        if (css.open(QIODevice::ReadOnly))
            qApp->setStyleSheet(QString::fromUtf8(css.readAll()));
        panel.resize(1200, 700);
        QTest::qWait(300);
        panel.grab().save(qEnvironmentVariable("QUAYSIGHT_PANEL_SCREENSHOT"));
    }
    // The buttons come back when the run has ended, and Read Boot Info among them says that the
    // node is still connected.
    QTRY_VERIFY_WITH_TIMEOUT(enabledOperationButtons(&panel).contains(
                                 QStringLiteral("Read Boot Info")),
                             60000);
    QVERIFY(rig.dumpFlash().size() > 0);
    // Compared with the binary the hex file was made from, so a mistake in reading the hex file
    // would show as well as one in programming.
    QVERIFY(cmpEqual(rig.dumpPath(), binary));
    QVERIFY(port->heldByFirmwareLoader);
}

void TestLoaderPanel::teardownDuringJobReleasesEverything()
{
    if (!SocatPtyPair::available())
        QSKIP("socat is not installed");
    Rig rig;
    QVERIFY(rig.pty.start());
    // A silent node keeps the worker waiting for the bootloader, which makes sure that a job is
    // running when the panel goes.
    QVERIFY(rig.sim.start({QStringLiteral("--serial"), rig.pty.second(), QStringLiteral("--silent")}));
    SerialBusSettings *port = serialPort(QStringLiteral("pts-gone"), rig.pty.first());

    auto *panel = new FirmwareLoaderPanel;
    QTRY_VERIFY_WITH_TIMEOUT(enabledOperationButtons(panel).contains(
                                 QStringLiteral("Enter Bootloader")),
                             10000);
    withText<QPushButton>(panel, QStringLiteral("Enter Bootloader"))->click();
    // Cancel as the only button is the state of waiting for the bootloader, so the job has begun.
    QTRY_VERIFY_WITH_TIMEOUT(enabledOperationButtons(panel) == QStringList{QStringLiteral("Cancel")},
                             5000);
    QVERIFY(port->heldByFirmwareLoader);

    // Counts how often the event loop comes round while the panel is being destroyed, as a sign
    // that the window is not frozen.
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
    ticker.start(5);
    QElapsedTimer elapsed;
    elapsed.start();
    // Turns null when the panel is deleted, which is how the test knows that it is really gone.
    QPointer<FirmwareLoaderPanel> guard(panel);
    panel->deleteLater(); // as the shell closes a tab
    ticks = 0;
    // Runs the pending deletion here and now, so the whole teardown lies inside this call and can
    // be timed.
    QCoreApplication::sendPostedEvents(panel, QEvent::DeferredDelete);
    QVERIFY(!guard);
    QVERIFY2(elapsed.elapsed() < 8000, qPrintable(QString::number(elapsed.elapsed())));
    QVERIFY(!port->heldByFirmwareLoader);
    // The window kept working while the job ended.
    QVERIFY2(ticks > 0 || elapsed.elapsed() < 20, qPrintable(QString::number(elapsed.elapsed())));
}

void TestLoaderPanel::logOrReportQueueAPipeNobodyReads_data()
{
    QTest::addColumn<bool>("logIsPipe"); // else the queue of update reports is
    // The log's pipe has a reader that takes nothing more: it is full.
    QTest::addColumn<bool>("full");
    QTest::newRow("update log") << true << false;
    QTest::newRow("update log, full") << true << true;
    QTest::newRow("report queue") << false << false;
}

// The update log or the report queue is a named pipe that no program reads or writes, or the
// log one whose reader takes nothing: each update still ends and says what it could not write,
// what can be stored is, and closing the tab releases the port.
void TestLoaderPanel::logOrReportQueueAPipeNobodyReads()
{
    QFETCH(bool, logIsPipe);
    QFETCH(bool, full);
    if (!SocatPtyPair::available())
        QSKIP("socat is not installed");
    Rig rig;
    SerialBusSettings *port = nullptr;
    QString binary;
    const QString hex = programRig(rig, QStringLiteral("pts-pipe"), 2 * 1024, &port, &binary);
    QVERIFY(!hex.isEmpty());
    // The notice would stop each click below until someone answered it.
    QSettings().setValue(QStringLiteral("FirmwareLoader/hideGatewayReportNotice"), true);
    // No server: the reports that can be kept stay queued.
    GatewaySettings::setEndpoints({});
    // A sender still at work could write the queue again after it was emptied, so it has to finish
    // first.
    QVERIFY(FwLoader::UpdateReport::waitIdle(10000));
    QVERIFY(FwLoader::UpdateReport::writeQueue({}));
    const QString logPath = rig.path(QStringLiteral("logs/FirmwareUpdates.csv"));
    const QString pipe = logIsPipe ? logPath : FwLoader::UpdateReport::queuePath();
    // Nothing has been logged yet, so the folder for the pipe may not exist.
    QVERIFY(QDir().mkpath(QFileInfo(pipe).absolutePath()));
    // mkfifo fails when something already has the name, and the queue was just written as an
    // ordinary file.
    QFile::remove(pipe);
    const QByteArray name = QFile::encodeName(pipe);
    QVERIFY(::mkfifo(name.constData(), 0600) == 0);
    int stalledReader = -1;
    int filler = -1;
    if (full) {
        // The reading end has to be opened first: opening a pipe for writing without waiting fails
        // as long as it has no reader.
        stalledReader = ::open(name.constData(), O_RDONLY | O_NONBLOCK);
        filler = ::open(name.constData(), O_WRONLY | O_NONBLOCK);
        QVERIFY(stalledReader >= 0 && filler >= 0);
        const QByteArray block(4096, 'x');
        // Ends with the first write that would have to wait, which means the pipe takes nothing
        // more. The reader stays open but never reads, so it remains full.
        while (::write(filler, block.constData(), size_t(block.size())) > 0) {
        }
    }
    // Made before the panel and run however the test ends, so that a loader stuck at the pipe
    // cannot keep the test program alive.
    const auto removePipe = qScopeGuard([&] {
        // A loader still held at the pipe gets its other end and goes on, so that a failing
        // test ends rather than waits for it.
        const int other = ::open(name.constData(), (logIsPipe ? O_RDONLY : O_WRONLY) | O_NONBLOCK);
        // Opening for writing fails when nobody is reading, and then there is no one to set free.
        if (other >= 0) {
            char drain[65536];
            pollfd written{other, POLLIN, 0};
            // Empties the log's pipe until the writer closes it (POLLHUP), for 30 rounds of 100 ms
            // at most, so 3 s when nothing happens. The queue's pipe needs no draining: opening
            // and closing its writing end is enough for a reader to go on.
            for (int i = 0; logIsPipe && i < 30 && ::poll(&written, 1, 100) >= 0 &&
                            !(written.revents & POLLHUP);
                 ++i) {
                if (written.revents & POLLIN)
                    while (::read(other, drain, sizeof drain) > 0) {
                    }
            }
            ::close(other);
        }
        for (const int fd : {filler, stalledReader}) {
            if (fd >= 0)
                ::close(fd);
        }
        ::unlink(name.constData());
    });

    QPointer<FirmwareLoaderPanel> panel = new FirmwareLoaderPanel;
    panel->show();
    QVERIFY(enterBootloaderByClick(panel));
    DialogDriver driver;
    driver.files << hex;
    withText<QPushButton>(panel, QStringLiteral("Browse..."))->click();
    // Two updates, so that one failed write is shown not to spoil the next, and each gives its own
    // warning.
    for (int update = 1; update <= 2; ++update) {
        withText<QPushButton>(panel, QStringLiteral("Erase / Program / Verify"))->click();
        // Both conditions are needed: the count says that this update succeeded, the button that
        // the worker has finished and takes the next click.
        QTRY_VERIFY_WITH_TIMEOUT(logTexts(panel).filter(QStringLiteral("Success!")).size() == update &&
                                     enabledOperationButtons(panel).contains(
                                         QStringLiteral("Read Boot Info")),
                                 60000);
        const QStringList said = logTexts(panel);
        if (logIsPipe) {
            // The two reasons are told apart: without a reader the pipe cannot be used at all,
            // while with one that takes nothing the write is given up after 2 s.
            QCOMPARE(said.filter(QStringLiteral("Warning: could not write the update log %1: %2")
                                     .arg(QDir::toNativeSeparators(logPath),
                                          full ? QStringLiteral("nothing took what was written "
                                                                "within 2 s")
                                               : QStringLiteral("it is a pipe that no program "
                                                                "reads")))
                         .size(),
                     update);
            // The reports are kept, each.
            QTRY_COMPARE(FwLoader::UpdateReport::loadQueue().size(), update);
        } else {
            QCOMPARE(said.filter(QStringLiteral("Warning: update report could not be kept on "
                                                "this PC and will not be sent (the queue %1 is no "
                                                "regular file (a pipe or a device)")
                                     .arg(QDir::toNativeSeparators(pipe)))
                         .size(),
                     update);
            // Every update's row is in the log.
            QFile log(logPath);
            QVERIFY(log.open(QIODevice::ReadOnly));
            // One line of column titles and one for each update.
            QCOMPARE(log.readAll().count('\n'), 1 + update);
        }
    }
    // The pipe must still be a pipe, and not have been replaced by an ordinary file on the way.
    QVERIFY(QFileInfo(pipe).isFile() == false);

    // Closing the tab ends the loader's work and lets the port go.
    QVERIFY(port->heldByFirmwareLoader);
    QElapsedTimer elapsed;
    elapsed.start();
    panel->deleteLater();
    // Deletes the panel within this call, as in teardownDuringJobReleasesEverything, so the time
    // measured is that of the teardown.
    QCoreApplication::sendPostedEvents(panel, QEvent::DeferredDelete);
    QVERIFY(!panel);
    QVERIFY2(elapsed.elapsed() < 8000, qPrintable(QString::number(elapsed.elapsed())));
    QVERIFY(!port->heldByFirmwareLoader);
}

void TestLoaderPanel::openedOnceFromTheShell()
{
    // /dev/null is no folder, so this path can never be opened. The ports are listed and can be
    // selected, but no port is ever really used.
    serialPort(QStringLiteral("pts-x"), QStringLiteral("/dev/null/none"));
    serialPort(QStringLiteral("pts-y"), QStringLiteral("/dev/null/none"));
    {
        // Without the opener the entry is left out.
        Quaysight root;
        for (QAction *menu : root.mainWindow()->menuBar()->actions()) {
            if (menu->menu()) {
                for (QAction *action : menu->menu()->actions())
                    QVERIFY(action->text() != QLatin1String("&Firmware Loader"));
            }
        }
    }
    // The opener has to be installed before the main window below is made, since its menu is what
    // is looked at; the window above shows the menu without it.
    InstalledHooks installed;
    installed.hooks().firmwareLoader = &FirmwareLoaderTab::open;
    Quaysight root;
    QTabWidget *tabs = root.mainWindow()->tabWidget();
    QAction *entry = nullptr;
    for (QAction *menu : root.mainWindow()->menuBar()->actions()) {
        if (menu->text() == QLatin1String("&Tools")) {
            for (QAction *action : menu->menu()->actions()) {
                if (action->text() == QLatin1String("&Firmware Loader"))
                    entry = action;
            }
        }
    }
    QVERIFY(entry);
    entry->trigger();
    QCOMPARE(tabs->count(), 1);
    QCOMPARE(tabs->tabText(0), QStringLiteral("Firmware Loader"));
    auto *panel = qobject_cast<FirmwareLoaderPanel *>(tabs->widget(0));
    QVERIFY(panel);
    // Nothing is stored, so the first port of the list is selected. The call further down then has
    // something to change.
    QCOMPARE(interfaceList(panel)->currentData().toString(), QStringLiteral("pts-x"));

    auto *other = new QWidget;
    // A second tab in front, so that bringing the loader's tab back can be seen.
    root.addTab(other, QIcon(), QStringLiteral("Other"), QString(), 0);
    FirmwareCatalog::Target target;
    target.hwType = 0x5003;
    // Must find the open tab instead of adding one: the count stays at 2, the tab comes to the
    // front and the port changes to the one asked for.
    root.openFirmwareLoaderFor(QStringLiteral("pts-y"), target);
    QCOMPARE(tabs->count(), 2);
    QCOMPARE(tabs->currentWidget(), panel);
    QCOMPARE(interfaceList(panel)->currentData().toString(), QStringLiteral("pts-y"));
    QVERIFY(logTexts(panel).contains(QStringLiteral("Interface selected: pts-y port")));
}

void TestLoaderPanel::firmwareFromTheServer()
{
    std::unique_ptr<GatewayTestServer> server = ServerTest::startServer();
    QVERIFY2(server->isRunning(), qPrintable(server->startError()));
    // One record of four bytes and the end record. 04 and 01 to 04 add up to 0E, and F2 completes
    // that to 100, so the checksum is right.
    const QByteArray image = ":0400000001020304F2\n:00000001FF\n";
    const auto file = [&](const QString &name) {
        return QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("type"), "file"},
                           {QStringLiteral("size"), image.size()}};
    };
    // The highest version of all, but with a path inside its name. If it were merely sorted by
    // version, it would be offered first.
    const QString hostile = QStringLiteral("500302-fw9rev0build1_/../x.hex");
    // The first six digits are the hardware and its variant, so the file for 500301 does not fit a
    // 5003-02 although its version 5.00 is higher than 4.00.
    const QJsonObject tree{{QStringLiteral("/"),
                            QJsonArray{file(QStringLiteral("500302-fw3rev5build10.hex")),
                                       file(QStringLiteral("500302-fw4rev0build1.hex")),
                                       file(QStringLiteral("500301-fw5rev0build1.hex")),
                                       file(hostile)}}};
    const QJsonObject body{{QStringLiteral("status"), 200},
                           {QStringLiteral("body"), QString::fromLatin1(image)}};
    // The server knows the list for 5003 only, and holds the content of one file, the one
    // downloaded below. A search for 5004 therefore finds nothing.
    QVERIFY(server->setScript(
        {{QStringLiteral("lists"), QJsonObject{{QStringLiteral("vlm_5003_firmware"),
                                                QJsonObject{{QStringLiteral("tree"), tree}}}}},
         {QStringLiteral("files"),
          QJsonObject{{QStringLiteral("/vlm_5003_firmware/500302-fw3rev5build10.hex"), body}}}}));

    FirmwareLoaderPanel panel;
    auto *label = withText<QLabel>(
        &panel, QStringLiteral("Enter the bootloader to look for matching firmware on the VLM server."));
    QVERIFY(label);
    QComboBox *suggestions = nullptr;
    for (QComboBox *c : panel.findChildren<QComboBox *>()) {
        // Until there is something to offer the box is hidden, and it has neither a placeholder
        // nor an edit field. That sets it apart from the others, which are not hidden themselves
        // even while the panel is not shown.
        if (c->isHidden() && c->placeholderText().isEmpty() && !c->isEditable())
            suggestions = c;
    }
    QVERIFY(suggestions);

    // The first search's answer is stale once the second started.
    panel.suggestFirmwareFor(FirmwareCatalog::Target::fromInfo(0x138C0200u, 0, -1));
    // 0x138B is 5003 in decimal and the 02 behind it the variant; 0x00030005 is version 3.05, with
    // build 10. The search just before asked for 0x138C, which is 5004.
    panel.suggestFirmwareFor(FirmwareCatalog::Target::fromInfo(0x138B0200u, 0x00030005u, 10));
    QTRY_VERIFY_WITH_TIMEOUT(!label->text().startsWith(QLatin1String("Looking")), 20000);
    // The newest listed name would be refused by the download: it is never offered.
    QCOMPARE(label->text(),
             QStringLiteral("Newer firmware available for HW 5003-02: 4.00 build 1 (device: 3.05 "
                            "build 10)."));
    // Gives the late answer to the first search time to arrive; it must be neither shown nor
    // logged.
    QTest::qWait(200);
    QVERIFY(!logTexts(&panel).contains(
        QStringLiteral("VLM server: The VLM server has no firmware for HW 5004.")));
    QStringList items;
    for (int i = 0; i < suggestions->count(); ++i)
        items << suggestions->itemText(i);
    // The newest version comes first, and each entry says how it relates to the version in the
    // device.
    QCOMPARE(items, (QStringList{QStringLiteral("4.00 build 1  (newer)"),
                                 QStringLiteral("3.05 build 10  (installed)")}));
    QVERIFY(suggestions->isVisible() || !panel.isVisible());

    QLineEdit *fileEdit = nullptr;
    for (QLineEdit *e : panel.findChildren<QLineEdit *>()) {
        if (e->placeholderText() == QLatin1String("No firmware file selected"))
            fileEdit = e;
    }
    auto *download = withText<QPushButton>(&panel, QStringLiteral("Download && Use"));
    // The entry for 3.05 build 10, the one file whose content the server was given.
    suggestions->setCurrentIndex(1);
    download->click();
    QTRY_VERIFY_WITH_TIMEOUT(!fileEdit->text().isEmpty(), 20000);
    QVERIFY(fileEdit->text().endsWith(QLatin1String("/Firmware/vlm_5003_firmware/500302-fw3rev5build10.hex")));
    // The file on the disk has to be the server's image byte for byte.
    QCOMPARE(ServerTest::sha256Of(fileEdit->text()),
             QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex()));
    QVERIFY(logTexts(&panel).constFirst().startsWith(QStringLiteral("Firmware file from the VLM server: ")));

    // A list the server does not know.
    panel.suggestFirmwareFor(FirmwareCatalog::Target::fromInfo(0x138C0200u, 0, -1));
    // The same target as the stale search above. Now that it is the latest one, its answer is
    // shown.
    QTRY_COMPARE_WITH_TIMEOUT(label->text(),
                              QStringLiteral("The VLM server has no firmware for HW 5004."), 20000);
    QVERIFY(suggestions->isHidden());
}
// A port listed under its raw id opens at its device path, as in the main program.
void TestLoaderPanel::portListedByRawIdOpens()
{
    if (!SocatPtyPair::available())
        QSKIP("socat is not installed");
    Rig rig;
    QVERIFY(rig.startSerialSim({}));
    const QString rawId = SerialPort::rawIdForDevicePath(rig.pty.first());
    QVERIFY(!rawId.contains(u'/'));
    // The raw id is both the name and the device here, so no path is stored anywhere and the panel
    // has to work it out from the id.
    SerialBusSettings *port = serialPort(rawId, rawId);

    FirmwareLoaderPanel panel;
    QTRY_VERIFY_WITH_TIMEOUT(logTexts(&panel).contains(QStringLiteral("Interface open")), 10000);
    // The log names the path and not the id, which shows what was really opened.
    QVERIFY(logTexts(&panel).contains(
        QStringLiteral("%1 interface selected. Baudrate: 115200").arg(rig.pty.first())));
    QVERIFY(port->heldByFirmwareLoader);
    QVERIFY(enterBootloaderByClick(&panel));
}

// The port is opened again once a typed rate is complete, not at its first digit.
void TestLoaderPanel::typedBaudRateCountsWhenComplete()
{
    if (!SocatPtyPair::available())
        QSKIP("socat is not installed");
    Rig rig;
    QVERIFY(rig.startSerialSim({}));
    serialPort(QStringLiteral("pts-rate"), rig.pty.first());
    const QString key = QStringLiteral("FirmwareLoader/baud/pts-rate");

    FirmwareLoaderPanel panel;
    panel.show();
    QTRY_VERIFY_WITH_TIMEOUT(logTexts(&panel).contains(QStringLiteral("Interface open")), 10000);
    QComboBox *baud = baudList(&panel);
    QVERIFY(baud);
    // With everything selected the first key replaces the old rate; otherwise the digits would be
    // added to it.
    baud->lineEdit()->selectAll();
    QTest::keyClicks(baud->lineEdit(), QStringLiteral("57600"));
    // Time for a reopening that must not happen while the digits are typed.
    QTest::qWait(200);
    QCOMPARE(baud->currentText(), QStringLiteral("57600"));
    QVERIFY(!QSettings().contains(key));
    QVERIFY(baud->isEnabled());
    // Matches an opening at any rate that does not begin with 115200, so the first, automatic one
    // is left out of the count. An opening at the single digit 5 would be found as well.
    const QRegularExpression reopened(QStringLiteral("interface selected. Baudrate: (?!115200)"));
    QVERIFY(logTexts(&panel).filter(reopened).isEmpty());

    // Return completes the edit: from here on the rate is stored and the port opened again with
    // it.
    QTest::keyClick(baud->lineEdit(), Qt::Key_Return);
    QCOMPARE(QSettings().value(key).toInt(), 57600);
    QTRY_VERIFY_WITH_TIMEOUT(logTexts(&panel).contains(QStringLiteral(
                                 "%1 interface selected. Baudrate: 57600").arg(rig.pty.first())),
                             10000);
    QCOMPARE(logTexts(&panel).filter(reopened).size(), 1);

    // Below the field's minimum nothing is stored, whatever ends the edit.
    baud->lineEdit()->selectAll();
    QTest::keyClicks(baud->lineEdit(), QStringLiteral("1"));
    QTest::keyClick(baud->lineEdit(), Qt::Key_Return);
    // Leaving the field is the other way to end an edit, so both ways are tried with the same
    // input.
    baud->lineEdit()->clearFocus();
    QTest::qWait(200);
    QCOMPARE(QSettings().value(key).toInt(), 57600);
    QCOMPARE(logTexts(&panel).filter(reopened).size(), 1);
}

void TestLoaderPanel::baudRateBelowTheLowestIsNotUsed_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("leaveField");
    QTest::addColumn<int>("rate");
    // 299 and 300 are the two sides of the lowest rate. The first falls back to the 115200 held
    // before, the second is used as typed.
    QTest::newRow("299, field left") << "299" << true << 115200;
    QTest::newRow("300, field left") << "300" << true << 300;
    // Here the button is clicked straight from the field. click() in a program does not move the
    // focus, so the panel cannot rely on the field being left to have the rate checked.
    QTest::newRow("50, Enter Bootloader at once") << "50" << false << 115200;
}

// A rate below the field's lowest goes back to the last one it held, and no port opens at it.
void TestLoaderPanel::baudRateBelowTheLowestIsNotUsed()
{
    if (!SocatPtyPair::available())
        QSKIP("socat is not installed");
    QFETCH(QString, typed);
    QFETCH(bool, leaveField);
    QFETCH(int, rate);
    Rig rig;
    QVERIFY(rig.startSerialSim({}));
    serialPort(QStringLiteral("pts-low"), rig.pty.first());
    const QString key = QStringLiteral("FirmwareLoader/baud/pts-low");

    FirmwareLoaderPanel panel;
    panel.show();
    panel.activateWindow();
    // Only an active window can give the focus to a field, and this test is about losing it.
    QVERIFY(QTest::qWaitForWindowActive(&panel));
    QTRY_VERIFY_WITH_TIMEOUT(logTexts(&panel).contains(QStringLiteral("Interface open")), 10000);
    QComboBox *baud = baudList(&panel);
    QVERIFY(baud);
    QCOMPARE(baud->currentText(), QStringLiteral("115200"));
    baud->lineEdit()->setFocus();
    QTRY_VERIFY(baud->lineEdit()->hasFocus());
    baud->lineEdit()->selectAll();
    QTest::keyClicks(baud->lineEdit(), typed);
    QCOMPARE(baud->currentText(), typed);
    const QString opened = QStringLiteral("%1 interface selected. Baudrate: ").arg(rig.pty.first());
    if (leaveField) {
        // Tab moves the focus on, and that ends the edit.
        QTest::keyClick(baud->lineEdit(), Qt::Key_Tab);
        QTRY_VERIFY(!baud->lineEdit()->hasFocus());
        QCOMPARE(baud->currentText(), QString::number(rate));
        // When the rate goes back to 115200 no new opening is waited for, as nothing has changed
        // for the port.
        if (rate != 115200)
            QTRY_VERIFY_WITH_TIMEOUT(logTexts(&panel).contains(opened + QString::number(rate)),
                                     10000);
    }
    QVERIFY(enterBootloaderByClick(&panel));
    QCOMPARE(baud->currentText(), QString::number(rate));
    // The default covers the rows in which no rate was ever stored.
    QCOMPARE(QSettings().value(key, 115200).toInt(), rate);
    // Every opening of the port was at a rate the field takes, the last one at rate.
    const QStringList openings = logTexts(&panel).filter(opened);
    QVERIFY(!openings.isEmpty());
    // The log has its newest line on top, so the first match is the last opening.
    QCOMPARE(openings.constFirst(), opened + QString::number(rate));
    // The lines are compared whole, so a typed 50 is not found inside a longer rate. A typed rate
    // may occur only where it is also the one expected.
    QVERIFY2(!openings.contains(opened + typed) || typed == QString::number(rate),
             qPrintable(openings.join(u'|')));
}

// A refused file shows why under the refusal; the log, the command line and the command help
// keep a fixed-pitch font under the program's style sheet.
void TestLoaderPanel::refusalReasonAndFixedPitch()
{
    if (!SocatPtyPair::available())
        QSKIP("socat is not installed");
    Rig rig;
    QVERIFY(rig.startSerialSim({}));
    serialPort(QStringLiteral("pts-why"), rig.pty.first());
    // Keeps the notice about the report from stopping the click on Erase / Program / Verify.
    QSettings().setValue(QStringLiteral("FirmwareLoader/hideGatewayReportNotice"), true);
    QFile bad(rig.path(QStringLiteral("bad.hex")));
    QVERIFY(bad.open(QIODevice::WriteOnly));
    bad.write(":0400000001020304F2\n:0400040001020304EF\n:00000001FF\n");
    bad.close();

    QFile css(QStringLiteral(":/resources/style.css"));
    QVERIFY(css.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(QString::fromUtf8(css.readAll()));
    // Takes the style sheet off the application again, also when a check fails.
    const auto plainSheet = qScopeGuard([] { qApp->setStyleSheet(QString()); });

    FirmwareLoaderPanel panel;
    panel.show();
    QVERIFY(enterBootloaderByClick(&panel));
    DialogDriver driver;
    driver.files << bad.fileName();
    withText<QPushButton>(&panel, QStringLiteral("Browse..."))->click();
    withText<QPushButton>(&panel, QStringLiteral("Erase / Program / Verify"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(logTexts(&panel).contains(QStringLiteral("line 2: checksum error")),
                             20000);
    const QStringList texts = logTexts(&panel);
    const qsizetype at = texts.indexOf(QStringLiteral("line 2: checksum error"));
    // The line above the reason, one index lower, is the refusal: the two belong to one message
    // and keep their order. If the reason were missing, value() would return an empty text instead
    // of failing.
    QCOMPARE(texts.value(at - 1), QStringLiteral("Error: Invalid or corrupted input."));
    // The file is turned down before anything is erased, so the node keeps the program it has.
    QVERIFY(rig.sim.command("status").contains("erases=0"));

    auto *edit = panel.findChild<QLineEdit *>(QStringLiteral("FirmwareLoaderCmdLine"));
    FirmwareCmdHelpDialog help(&panel);
    help.show();
    // The type is spelled out because the three widgets are of different classes and the list
    // needs one common pointer type.
    for (QWidget *w : std::initializer_list<QWidget *>{logOf(&panel), edit,
                                                        help.findChild<QPlainTextEdit *>()}) {
        // The style sheet is applied to a widget only when it is first polished, and the command
        // line is still hidden. Without this call its font would be the one from before.
        w->ensurePolished();
        // QFontInfo describes the font really used, while font() gives only the one asked for. A
        // missing family replaced by a proportional one would be noticed here.
        QVERIFY2(QFontInfo(w->font()).fixedPitch(), qPrintable(w->font().family()));
    }
}


QUAYSIGHT_TEST_MAIN(TestLoaderPanel)
#include "tst_loaderpanel.moc"
