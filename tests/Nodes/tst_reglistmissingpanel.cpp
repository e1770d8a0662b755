// Reglist-not-found panel: its server states, the folder row and Open folder, plain-text values
// and the three request signals.
#include "TestEnvironment.h"

#include "ReglistMissingPanel.h"
#include "UrlCatcher.h"

#include <QDesktopServices>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

// Q_INIT_RESOURCE declares a function and so cannot be expanded inside a namespace. This is why
// the helper stands outside the unnamed one below.
static void initResources()
{
    Q_INIT_RESOURCE(quaysight);
}

namespace {

// Finds a button by its exact label, including the dots in "Browse...". It returns null when no
// label fits, and the tests use the result directly, so a changed label has to be changed here
// too.
QPushButton *button(ReglistMissingPanel &panel, const QString &text)
{
    for (QPushButton *b : panel.findChildren<QPushButton *>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

} // namespace

// These tests use the panel alone, without page, manager or server. State goes in through
// setGatewayState and setReglistInfo and is read back from child widgets found by object name;
// requests come out as signals only. The object names are therefore part of what the panel must
// keep.
class TestReglistMissingPanel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { initResources(); }
    void gatewayStates_data();
    void gatewayStates();
    void folderRow();
    void valuesArePlainText();
    void requestSignals();
};

// The argument "x" stands in rows whose state ignores it, so the expected text shows that it is
// dropped. "timeout <b>" must come through literally, tag included. A state is either busy (bar
// shown), failed (icon shown) or idle (neither).
void TestReglistMissingPanel::gatewayStates_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("icon");
    QTest::addColumn<bool>("busy");
    QTest::newRow("searching") << int(ReglistMissingPanel::Searching) << "x"
                               << "Searching ..."
                               << "busy" << false << true;
    QTest::newRow("downloading") << int(ReglistMissingPanel::Downloading) << "R.txt"
                                 << "Found - downloading R.txt ..."
                                 << "busy" << false << true;
    QTest::newRow("not available") << int(ReglistMissingPanel::NotAvailable) << "x"
                                   << "Not available on the VLM server"
                                   << "fail" << true << false;
    QTest::newRow("not reachable") << int(ReglistMissingPanel::NotReachable) << "timeout <b>"
                                   << "VLM server not reachable: timeout <b>"
                                   << "fail" << true << false;
    QTest::newRow("not used") << int(ReglistMissingPanel::NotUsed) << "x"
                              << "Not used for this node"
                              << "idle" << false << false;
}

void TestReglistMissingPanel::gatewayStates()
{
    QFETCH(int, state);
    QFETCH(QString, argument);
    QFETCH(QString, text);
    QFETCH(QString, kind);
    QFETCH(bool, icon);
    QFETCH(bool, busy);
    ReglistMissingPanel panel({QStringLiteral("5002-03-01-02"), QStringLiteral("02.05.117")});
    // The panel must really be on screen: isVisible() is false for children of a hidden window,
    // and the geometry compared below is only set once the layout has run.
    panel.show();
    panel.setGatewayState(ReglistMissingPanel::GatewayState(state), argument);
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QCoreApplication::processEvents();
    auto *status = panel.findChild<QLabel *>("reglistGatewayText");
    QVERIFY(status);
    QCOMPARE(status->text(), text);
    QCOMPARE(status->textFormat(), Qt::PlainText);
    QCOMPARE(status->property("kind").toString(), kind);
    auto *bar = panel.findChild<QProgressBar *>("reglistBusy");
    QCOMPARE(bar->isVisible(), busy);
    // The height is checked in every state, also while the bar is hidden.
    QCOMPARE(bar->height(), 4);
    // Retry is blocked exactly while a search or download is running, so a second one cannot be
    // started from the panel.
    QCOMPARE(button(panel, "Retry")->isEnabled(), !busy);
    // The icon sits left of the status text in the same row.
    bool iconShown = false;
    // The icon is recognised by its place: a visible label with a pixmap, its centre less than 20
    // pixels above or below that of the text, ending where the text starts or before. The shared
    // parent matters, since geometry() is relative to the parent.
    for (QLabel *label : panel.findChildren<QLabel *>()) {
        if (label->parent() == status->parent() && label->isVisible() &&
            !label->pixmap().isNull() &&
            qAbs(label->geometry().center().y() - status->geometry().center().y()) < 20 &&
            label->geometry().right() <= status->geometry().left())
            iconShown = true;
    }
    QCOMPARE(iconShown, icon);
}

void TestReglistMissingPanel::folderRow()
{
    UrlCatcher catcher;
    // Catches file URLs inside the test, so that clicking Open folder does not open a real file
    // manager window.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    ReglistMissingPanel panel({});
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("panel"));
    panel.setReglistInfo(QStringLiteral("Reglist_5002-03-01-02-2-5-117.txt"), folder + "/missing");
    QPushButton *open = button(panel, "Open folder");
    QVERIFY(!open->isEnabled());
    QCOMPARE(open->toolTip(), QStringLiteral("The folder does not exist"));
    // The same panel gets an existing folder now. The button and its tooltip must follow each
    // call, not just the first.
    panel.setReglistInfo(QStringLiteral("Reglist_5002-03-01-02-2-5-117.txt"), folder);
    QVERIFY(open->isEnabled());
    QCOMPARE(open->toolTip(), QStringLiteral("Open the folder in Explorer"));
    const QList<QLabel *> values = panel.findChildren<QLabel *>("reglistValue");
    QCOMPARE(values.value(0)->text(), QStringLiteral("Reglist_5002-03-01-02-2-5-117.txt"));
    QCOMPARE(values.value(0)->property("mono").toBool(), true);
    // The folder is shown with the separators of the platform, while the URL checked below is
    // built from the unchanged path.
    QCOMPARE(values.value(1)->text(), QDir::toNativeSeparators(folder));
    open->click();
    QCOMPARE(catcher.urls, QList<QUrl>{QUrl::fromLocalFile(folder)});
    // The handler is registered for the whole process, but the catcher is a local object, so it
    // must be removed before the function ends.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

void TestReglistMissingPanel::valuesArePlainText()
{
    ReglistMissingPanel panel({QStringLiteral("<b>hw</b>"), QStringLiteral("<i>fw</i>")});
    QStringList texts;
    for (QLabel *label : panel.findChildren<QLabel *>("reglistValue")) {
        // The format is the check that counts: text() returns the raw string even when a label
        // renders it as rich text.
        QCOMPARE(label->textFormat(), Qt::PlainText);
        texts << label->text();
    }
    QVERIFY(texts.contains("<b>hw</b>"));
    QVERIFY(texts.contains("<i>fw</i>"));
    QCOMPARE(panel.objectName(), QStringLiteral("reglistMissingPanel"));
    QVERIFY(panel.findChild<QLabel *>("reglistHeading"));
    QCOMPARE(panel.findChild<QLabel *>("reglistHeading")->text(),
             QStringLiteral("Reglist not found"));
}

// The panel does nothing itself on a click but emits one request for its owner. No gateway state
// has been set, so the click on Retry also shows that the button starts enabled: click() has no
// effect on a disabled button.
void TestReglistMissingPanel::requestSignals()
{
    ReglistMissingPanel panel({});
    QSignalSpy browse(&panel, &ReglistMissingPanel::browseRequested);
    QSignalSpy retry(&panel, &ReglistMissingPanel::retryRequested);
    QSignalSpy close(&panel, &ReglistMissingPanel::closeRequested);
    button(panel, "Browse...")->click();
    button(panel, "Retry")->click();
    button(panel, "Close node")->click();
    QCOMPARE(browse.size(), 1);
    QCOMPARE(retry.size(), 1);
    QCOMPARE(close.size(), 1);
    QCOMPARE(button(panel, "Browse...")->property("accent").toBool(), true);
}

QUAYSIGHT_TEST_MAIN(TestReglistMissingPanel)
#include "tst_reglistmissingpanel.moc"
