/*
 * Drives the notification bell, its popup and the banner through a real NotificationCenter, then
 * reads back what a user would see: label texts, properties, tooltips and pixels. Tests feed the
 * centre with merged fixture results or let it query a local test server, and find child widgets
 * by object name, so those names are part of what is checked. The first test class builds a bare
 * centre and bell for each test. The second builds the program's whole root object to check
 * timing, placement and status messages. Both run in one process, one after the other, and share
 * its settings and cache.
 */
#include "GatewaySettings.h"
#include "GatewayTestServer.h"
#include "MainWindow.h"
#include "NotificationBanner.h"
#include "NotificationBell.h"
#include "NotificationCenter.h"
#include "NotificationFixture.h"
#include "Quaysight.h"
#include "Screenshot.h"
#include "TestEnvironment.h"

#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFrame>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStatusBar>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

using namespace NotificationFixture;

namespace {

// Records the links the desktop would open.
class LinkRecorder : public QObject
{
    Q_OBJECT
public:
    // URLs in the order they arrived, in the form QUrl prints them, so a scheme typed in capitals
    // is recorded in lower case.
    QStringList opened;
public slots:
    // QDesktopServices calls this by the name "open" through the meta-object system, so it must
    // stay a slot that takes a single QUrl.
    void open(const QUrl &url) { opened << url.toString(); }
};

// Compares each channel with a tolerance of 11 and ignores alpha, because antialiasing shifts
// painted colours slightly. A red channel of 0xE5 (229), for example, matches anything from 218 to
// 240.
bool near(QColor a, QColor b)
{
    return qAbs(a.red() - b.red()) < 12 && qAbs(a.green() - b.green()) < 12 &&
           qAbs(a.blue() - b.blue()) < 12;
}

// Renders rich text the way a label would, so tests can compare what the reader sees. Escaped
// markup comes back as literal characters, while markup that was let through unescaped would
// vanish from the result and fail the comparison.
QString plainOf(const QString &richText)
{
    QTextDocument document;
    document.setHtml(richText);
    return document.toPlainText();
}

// Deferred deletions need their own call: processEvents() alone, with no event loop running around
// it, leaves objects passed to deleteLater() alive.
void settle()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

} // namespace

// Each test gets its own centre, host window and bell from init(). The helpers below search the
// popup again on every call instead of caching cards, so they stay valid when the bell rebuilds
// its list.
class TestNotificationWidgets : public QObject
{
    Q_OBJECT

    std::unique_ptr<NotificationCenter> center;
    std::unique_ptr<QWidget> host;
    // Not deleted here; init() points it at a new bell before each test, and it must not be used
    // once cleanup() has destroyed the host.
    NotificationBell *bell = nullptr;

    // Null when no popup exists. The helpers below dereference the result directly, so tests call
    // openPopup() before using them.
    QFrame *popup() const { return bell->findChild<QFrame *>(QStringLiteral("notificationPopup")); }

    // Returns the cards in child order, which tests index as the order on screen. Settling first
    // keeps cards that are only waiting for deletion out of the result; otherwise a rebuilt list
    // could be counted twice.
    QList<QFrame *> cards() const
    {
        settle();
        QList<QFrame *> out;
        for (QFrame *card : popup()->findChildren<QFrame *>(QStringLiteral("notificationItem")))
            out << card;
        return out;
    }

    // One entry per card: the dot character, or an empty string when the dot is off. The label has
    // to exist on every card even then, since its text is read without a null check.
    QStringList dots() const
    {
        QStringList out;
        for (QFrame *card : cards())
            out << card->findChild<QLabel *>(QStringLiteral("notificationDot"))->text();
        return out;
    }

    int dismissButtons() const
    {
        int n = 0;
        for (QFrame *card : cards()) {
            for (QPushButton *b : card->findChildren<QPushButton *>())
                n += b->text() == QLatin1String("Dismiss") ? 1 : 0;
        }
        return n;
    }

    // Gives the first link-style button with exactly this text, or null. Callers use the result
    // unchecked, so changing a button's wording in the popup crashes the test rather than failing
    // it neatly.
    QPushButton *linkButton(const QString &text) const
    {
        for (QPushButton *b : popup()->findChildren<QPushButton *>(QStringLiteral("notificationLink"))) {
            if (b->text() == text)
                return b;
        }
        return nullptr;
    }

    // Image pixels match widget coordinates only at a device pixel ratio of 1, which the fixed
    // sample points in the tests rely on.
    QImage bellImage() const { return bell->grab().toImage(); }

private slots:
    // Runs once, before the first init(). The resources must be registered explicitly in case they
    // are linked from a static library. Qt derives default settings and data paths from the two
    // names, which are process-wide and so still apply when the second test class runs.
    void initTestCase()
    {
        Q_INIT_RESOURCE(quaysight);
        QCoreApplication::setOrganizationName(QStringLiteral("Velmora"));
        QCoreApplication::setApplicationName(QStringLiteral("VLM Quaysight"));
    }

    // Runs before every test and every data row. The cache is removed before the centre is built,
    // so read marks or items left by an earlier test cannot reach the new one.
    void init()
    {
        removeCache();
        center = std::make_unique<NotificationCenter>(QStringLiteral("2.0.00"), nullptr);
        host = std::make_unique<QWidget>();
        bell = new NotificationBell(center.get(), host.get());
        host->resize(200, 60);
        host->show();
    }

    // The host goes first because the widgets in it were given a raw pointer to the centre, which
    // must outlive them.
    void cleanup()
    {
        host.reset();
        center.reset();
    }

    // The rows sit on the edges of the display: no badge at 0, the last single digit at 9, the
    // first "9+" at 10, and a critical case that is also wide.
    void badge_data()
    {
        QTest::addColumn<int>("unread");
        QTest::addColumn<bool>("critical");
        QTest::newRow("none") << 0 << false;
        QTest::newRow("9") << 9 << false;
        QTest::newRow("9+") << 10 << false;
        QTest::newRow("critical 9+") << 12 << true;
    }
    void badge()
    {
        QFETCH(int, unread);
        QFETCH(bool, critical);
        QList<Notification> items;
        // At most one item is critical. In the last row that is 1 of 12, which shows that a single
        // critical item is enough to turn the whole badge red.
        for (int i = 0; i < unread; ++i)
            items << item(i + 1, critical && i == 0, QStringLiteral("n%1").arg(i), 100 + i);
        center->mergeResult(result(items));
        QCOMPARE(bell->toolTip(), unread ? QStringLiteral("Notifications (%1 unread)").arg(unread)
                                         : QStringLiteral("Notifications"));
        QCOMPARE(bell->accessibleName(), bell->toolTip());
        // The pixel positions sampled below hold only for this size.
        QCOMPARE(bell->size(), QSize(40, 30));

        // The badge starts at (cx + 2, c - 11) = (22, 3), 14 high, at least 14 wide.
        const QImage image = bellImage();
        // Column 24 is inside the badge, which begins at 22, but left of columns 25 to 33, where
        // the digits are searched for. The sample therefore hits the fill and not the text.
        const QColor fill = image.pixelColor(24, 10);
        const QColor red(0xE5, 0x48, 0x4D), teal(0x9E, 0xDB, 0xE3);
        if (unread == 0) {
            QVERIFY(!near(fill, red) && !near(fill, teal));
            return;
        }
        QVERIFY2(near(fill, critical ? red : teal), qPrintable(fill.name()));
        // "9+" makes the badge wider than 14 pixels: its upper right reaches x = 35.
        const QColor beyond = image.pixelColor(35, 5);
        // Checks both directions: with 9 unread this pixel must not have the badge colour, with 10
        // or 12 it must.
        QCOMPARE(near(beyond, critical ? red : teal), unread >= 10);
        // Text colour: white on red, dark on teal, somewhere in the badge's middle.
        bool textSeen = false;
        // One matching pixel is enough. Small antialiased glyphs have few pixels in the full text
        // colour, and their exact places depend on the font.
        for (int y = 6; y <= 13; ++y) {
            for (int x = 25; x <= 33; ++x) {
                const QColor c = image.pixelColor(x, y);
                textSeen = textSeen ||
                           (critical ? near(c, Qt::white) : near(c, QColor(0x0F, 0x1D, 0x28)));
            }
        }
        QVERIFY(textSeen);
    }

    // Follows the difference between the centre's unread state and the dots. Opening reads the
    // three ordinary items at once, taking the count from 4 to 1, but the dots show what was
    // unread at the moment of opening and stay until the popup is opened again.
    void openingMarksOrdinaryRead()
    {
        center->mergeResult(result({item(1, false, "a", 10), item(2, false, "b", 20),
                                    item(3, false, "c", 30), item(4, true, "Crit", 40)}));
        QCOMPARE(center->unreadCount(), 4);
        bell->openPopup();
        QVERIFY(popup()->isVisible());
        // Only the critical one stays unread; every card still shows its dot.
        QCOMPARE(center->unreadCount(), 1);
        QCOMPARE(bell->toolTip(), QStringLiteral("Notifications (1 unread)"));
        QCOMPARE(dots(), QStringList(4, QStringLiteral("\u25CF")));
        QList<QFrame *> shown = cards();
        // The critical item is the oldest of the four, 40 seconds against 10, 20 and 30, so it can
        // only be first because unread critical items go ahead of newer ones.
        QCOMPARE(shown.first()->property("critical").toBool(), true);
        QVERIFY(shown.first()->findChild<QLabel *>("notificationMeta")->text().startsWith("Critical"));
        QCOMPARE(dismissButtons(), 1);
        QVERIFY(linkButton("Mark all as read")->isEnabled());

        // Dismiss: the card loses its button, keeps its dot.
        for (QPushButton *b : shown.first()->findChildren<QPushButton *>()) {
            if (b->text() == QLatin1String("Dismiss"))
                b->click();
        }
        QCOMPARE(center->unreadCount(), 0);
        // The helpers query the popup afresh, so these checks hold whether the click changed the
        // card in place or rebuilt the list. The earlier list of cards is not used after this
        // point.
        QCOMPARE(dismissButtons(), 0);
        QCOMPARE(dots(), QStringList(4, QStringLiteral("\u25CF")));
        QVERIFY(!linkButton("Mark all as read")->isEnabled());

        // Reopening takes a new snapshot of what is unread. Nothing is by now, so all four dots
        // are empty.
        popup()->hide();
        bell->openPopup();
        QCOMPARE(dots(), QStringList(4, QString()));
        for (QFrame *card : cards())
            QCOMPARE(card->property("unread").toBool(), false);
    }

    void markAllWhileOpen()
    {
        center->mergeResult(result({item(1, true, "c1", 10), item(2, false, "n2", 20)}));
        bell->openPopup();
        QCOMPARE(dismissButtons(), 1);
        // Arrives after the popup took its snapshot, so it was not read by opening and gets a dot
        // of its own.
        center->mergeResult(result({item(3, false, "arrived while open", 5)}));
        QCOMPARE(dots(), (QStringList{"\u25CF", "\u25CF", "\u25CF"}));
        linkButton("Mark all as read")->click();
        QCOMPARE(center->unreadCount(), 0);
        QCOMPARE(dismissButtons(), 0);
        // Unread at opening: dots stay; arrived later: dot gone at once.
        QStringList seen;
        for (QFrame *card : cards())
            seen << card->findChild<QLabel *>("notificationTitle")->text() + "=" +
                        card->findChild<QLabel *>("notificationDot")->text();
        // The order is by age alone now: 5, 10 and 20 seconds. The critical item has been read and
        // no longer goes first.
        QCOMPARE(seen, (QStringList{"arrived while open=", "c1=\u25CF", "n2=\u25CF"}));
        QVERIFY(bellImage().pixelColor(24, 10) != QColor(0xE5, 0x48, 0x4D));
    }

    // Compares a card with every field filled and one with almost none. Titles must appear
    // literally, remote images must be dropped from the body while its web links survive, and
    // parts without content must have no widget at all.
    void cardContents()
    {
        Notification withLink = item(1, false, "<b>Title</b> & co", 10,
                                     "Text ![pic](https://evil.test/x.png) and "
                                     "[site](https://vlm.test/a)\n\n<img src=\"https://evil.test/y.png\">");
        // The ampersand and the quotes would break out of the href attribute if they were inserted
        // raw. The expected anchor below has them as &amp; and &quot;.
        withLink.link = QStringLiteral("https://vlm.test/n?a=1&b=\"2\"");
        withLink.kind = QStringLiteral("firmware");
        // An age of -1 gives an item without a time, so its meta line has no "just now" part. Its
        // kind differs from the first item's only in the capital F, yet it is shown as "News":
        // kinds are matched case-sensitively and an unmatched one falls back to that word.
        Notification bare = item(0, false, "bare", -1);
        bare.kind = QStringLiteral("Firmware");
        bare.read = true;
        center->mergeResult(result({withLink, bare}));
        // Both items are read before opening, so no Dismiss button can appear; the check for zero
        // push buttons on the second card depends on it.
        center->markAllRead();
        bell->openPopup();
        const QList<QFrame *> shown = cards();
        QCOMPARE(shown.size(), 2);
        QFrame *first = shown.at(0);
        QCOMPARE(first->findChild<QLabel *>("notificationMeta")->text(),
                 QStringLiteral("Firmware \u00B7 just now"));
        QLabel *title = first->findChild<QLabel *>("notificationTitle");
        QCOMPARE(title->textFormat(), Qt::PlainText);
        QCOMPARE(title->text(), QStringLiteral("<b>Title</b> & co"));
        const QString body = first->findChild<QLabel *>("notificationBody")->text();
        QVERIFY2(!body.contains("<img", Qt::CaseInsensitive) && !body.contains("evil.test"),
                 qPrintable(body));
        QVERIFY(body.contains("https://vlm.test/a"));
        QLabel *open = first->findChild<QLabel *>("notificationOpen");
        QCOMPARE(open->text(), QStringLiteral("<a href=\"https://vlm.test/n?a=1&amp;b=&quot;2&quot;\">"
                                              "Open \u203A</a>"));
        QVERIFY(!open->wordWrap());

        QFrame *second = shown.at(1);
        QCOMPARE(second->findChild<QLabel *>("notificationMeta")->text(), QStringLiteral("News"));
        QVERIFY(!second->findChild<QLabel *>("notificationBody"));
        QVERIFY(!second->findChild<QLabel *>("notificationOpen"));
        QCOMPARE(second->findChildren<QPushButton *>().size(), 0);
    }

    // Only https and http links from the server reach the desktop.
    void linksOnlyWebSchemes()
    {
        LinkRecorder recorder;
        const QStringList schemes = {"https", "http", "file", "javascript", "ftp"};
        // The refused schemes get a handler too. A link that slipped through would then be
        // recorded and fail the comparison, instead of starting a program on the machine running
        // the tests.
        for (const QString &scheme : schemes)
            QDesktopServices::setUrlHandler(scheme, &recorder, "open");
        Notification n = item(1, false, "links", 10, "[a](file:///etc/passwd)");
        n.link = QStringLiteral("javascript:alert(1)");
        center->mergeResult(result({n}));
        bell->openPopup();
        QFrame *card = cards().first();
        auto *open = card->findChild<QLabel *>("notificationOpen");
        auto *body = card->findChild<QLabel *>("notificationBody");
        // Emitting the signal stands in for a click and reaches the bell's handler whatever the
        // label rendered, so the scheme check itself is tested and not just the text clean-up
        // before it.
        emit open->linkActivated(QStringLiteral("javascript:alert(1)"));
        emit body->linkActivated(QStringLiteral("file:///etc/passwd"));
        emit body->linkActivated(QStringLiteral("ftp://vlm.test/x"));
        // Schemes are case-insensitive, so this one must be let through. QUrl lowers it, which is
        // why the expected list has it in small letters.
        emit body->linkActivated(QStringLiteral("HTTPS://vlm.test/ok"));
        emit open->linkActivated(QStringLiteral("http://vlm.test/plain"));
        // Handlers are registered for the whole process and the recorder is local. They are
        // removed before the first QCOMPARE, because a failing one returns from the function at
        // once.
        for (const QString &scheme : schemes)
            QDesktopServices::unsetUrlHandler(scheme);
        QCOMPARE(recorder.opened,
                 (QStringList{"https://vlm.test/ok", "http://vlm.test/plain"}));
        QCOMPARE(center->unreadCount(), 0); // opening did; the links did nothing more
    }

    // Pairs of rows sit on either side of each change of unit, and values are rounded down: 3599
    // seconds is 59 minutes, 86399 is 23 hours, 604799 is 6 days. A time in the future counts as
    // "just now". An empty text marks the row where a date is expected, from 7 days on.
    void relativeTimes_data()
    {
        QTest::addColumn<qint64>("secondsAgo");
        QTest::addColumn<QString>("text");
        QTest::newRow("59") << qint64(59) << "just now";
        QTest::newRow("future") << qint64(-3600) << "just now";
        QTest::newRow("60") << qint64(60) << "1 min ago";
        QTest::newRow("3599") << qint64(3599) << "59 min ago";
        QTest::newRow("3600") << qint64(3600) << "1 h ago";
        QTest::newRow("86399") << qint64(86399) << "23 h ago";
        QTest::newRow("86400") << qint64(86400) << "1 d ago";
        QTest::newRow("604799") << qint64(604799) << "6 d ago";
        QTest::newRow("604800") << qint64(604800) << "";
    }
    void relativeTimes()
    {
        QFETCH(qint64, secondsAgo);
        QFETCH(QString, text);
        // A negative value moves the time forward, so the "future" row lies one hour ahead.
        const QDateTime time = QDateTime::currentDateTimeUtc().addSecs(-secondsAgo);
        // The expected date is built at run time because it depends on the day, the locale and the
        // time zone; the text must use the local date, not the UTC one.
        const QString expected =
            text.isEmpty() ? QLocale().toString(time.toLocalTime().date(), QLocale::ShortFormat)
                           : text;
        QCOMPARE(NotificationBell::relativeTimeText(time), expected);
        QCOMPARE(NotificationBell::relativeTimeText(QDateTime()), QString());
    }

    // Checks three fillings of the list: empty, one short item and 30 items. The list follows its
    // content between 70 and 440 pixels. The scroll area is looked up once and used throughout, so
    // the popup has to keep the same one when it is hidden and reopened.
    void listHeightAndPlacement()
    {
        bell->openPopup();
        auto *scroll = popup()->findChild<QScrollArea *>("notificationScroll");
        QVERIFY(popup()->findChild<QLabel *>("notificationEmpty"));
        QVERIFY(scroll->height() >= 70);
        QCOMPARE(popup()->width(), 400);
        popup()->hide();
        center->mergeResult(result({item(100, false, "short")}));
        bell->openPopup();
        QVERIFY(scroll->height() >= 70 && scroll->height() < 440);
        popup()->hide();

        QList<Notification> many;
        for (int i = 0; i < 30; ++i)
            many << item(i + 1, false, QStringLiteral("item %1").arg(i), 100 + i, "Some body text");
        center->mergeResult(result(many));
        // The bell at the screen's right edge: the popup stays on the screen.
        const QRect area = host->screen()->availableGeometry();
        // QRect::right() is the last column inside the rectangle, hence the + 1. On an area
        // starting at 0 and 1920 wide, right() is 1919 and the host moves to 1720, covering
        // columns 1720 to 1919.
        host->move(area.right() - host->width() + 1, area.top());
        // Puts the bell flush with the host's right edge. A popup 400 wide opening from there must
        // shift left to fit.
        bell->move(host->width() - bell->width(), 0);
        bell->openPopup();
        QCOMPARE(scroll->height(), 440);
        QVERIFY2(area.contains(popup()->frameGeometry()),
                 qPrintable(QStringLiteral("%1 %2 %3 %4").arg(popup()->x()).arg(popup()->y())
                                .arg(popup()->width()).arg(popup()->height())));
    }

    // Takes one open popup through a row of checks against the test server and reads the status
    // line after each: success, nothing readable, partly readable, success again, and no server.
    // The steps build on each other, since the failure texts quote the time of the last good
    // check.
    void checkingStatus()
    {
        GatewayTestServer server;
        QVERIFY2(server.isRunning(), qPrintable(server.startError()));
        GatewaySettings::setEndpoints({server.endpoint()});
        GatewaySettings::setCaBundlePath(server.caBundle());
        // The delayed answer keeps the check in progress while the "Checking…" text and the
        // disabled button are examined.
        QJsonObject slow = feedAnswer({});
        slow.insert(QStringLiteral("delay"), 0.4);
        QVERIFY(server.setScript({{"feeds", QJsonObject{{"licensed", slow}}}}));
        bell->openPopup();
        auto *status = popup()->findChild<QLabel *>("notificationStatus");
        QCOMPARE(status->text(), QString());
        linkButton("Check now")->click();
        QCOMPARE(status->text(), QStringLiteral("Checking…"));
        QVERIFY(!linkButton("Check now")->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("Checked just now"), 15000);
        QVERIFY(linkButton("Check now")->isEnabled());
        QVERIFY(!status->property("failed").toBool());

        // A server that is reached but reads out no feed has checked nothing; one feed read of
        // two is said to be partial.
        const auto checkWith = [&](const QJsonObject &feeds) {
            // The script must be in place before the click that starts the check. The button being
            // enabled again is the sign that the check has ended, whatever its outcome, so the
            // status text can be read after that.
            QVERIFY(server.setScript({{"feeds", feeds}}));
            linkButton("Check now")->click();
            QTRY_VERIFY_WITH_TIMEOUT(linkButton("Check now")->isEnabled(), 15000);
        };
        // The server answered: the words say the reading failed, not the reaching.
        const QString unread = QStringLiteral("The VLM server answered, but the notifications "
                                              "could not be read (last successful check just now)");
        checkWith({{"licensed", 500}});
        QCOMPARE(status->text(), unread);
        QVERIFY(status->property("failed").toBool());
        // A 200 status is not enough to count as read: with the answer cut off, the words must be
        // the same as for the 500 above.
        checkWith({{"licensed", QJsonObject{{"status", 200},
                                            {"body", "{\"items\": []}"},
                                            {"fault", "cut"}}}});
        QCOMPARE(status->text(), unread);
        Screenshot::take(QStringLiteral("bell-feeds-failed"));
        checkWith({{"notifications/licensed", feedAnswer({})},
                   {"notifications/licensed/critical", QJsonObject{{"fault", "redirect"}}}});
        QCOMPARE(status->text(),
                 QStringLiteral("Checked just now, but the critical notifications could not be read"));
        QVERIFY(status->property("failed").toBool());
        // A good check has to clear the failed property as well as the text, and it supplies the
        // successful check that the last failure text refers to.
        checkWith({});
        QCOMPARE(status->text(), QStringLiteral("Checked just now"));
        QVERIFY(!status->property("failed").toBool());

        // A check that reaches no server says so, with the last good check's time.
        GatewaySettings::setEndpoints({QStringLiteral("127.0.0.1:1")});
        // The endpoint was changed while the centre was alive, so each check has to use the
        // current settings and not those from its start.
        linkButton("Check now")->click();
        QTRY_VERIFY_WITH_TIMEOUT(linkButton("Check now")->isEnabled(), 15000);
        QCOMPARE(status->text(),
                 QStringLiteral("Could not reach the VLM server (last successful check just now)"));
        QVERIFY(status->property("failed").toBool());
    }

    // The prefix is left out when the title already begins with "critical" in any case. Only the
    // leading letters count, so "CRITICALITY" gets no prefix either, while the shorter "Crit"
    // does.
    void banner_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("shown");
        QTest::newRow("prefix added") << "Battery recall" << "Critical: Battery recall";
        QTest::newRow("starts with critical") << "critical fix" << "critical fix";
        QTest::newRow("Criticality") << "CRITICALITY raised" << "CRITICALITY raised";
        QTest::newRow("markup literal") << "<b>x</b> & y" << "Critical: <b>x</b> & y";
        QTest::newRow("crit") << "Crit" << "Critical: Crit";
    }
    // Steps through the banner's queue: it shows the newest unread critical item, dismissing it
    // brings up the next, and it hides when none is left.
    void banner()
    {
        QFETCH(QString, title);
        QFETCH(QString, shown);
        int details = 0;
        // The counter is declared first because the callback holds a reference to it. The strip is
        // a local object with the host as parent, so it leaves the host when the test ends, before
        // cleanup() deletes the host.
        NotificationBanner strip(center.get(), [&details] { ++details; }, host.get());
        QVERIFY(strip.isHidden());
        QCOMPARE(strip.objectName(), QStringLiteral("notificationBanner"));
        // Without this attribute a plain QWidget subclass does not paint a background set by a
        // style sheet.
        QVERIFY(strip.testAttribute(Qt::WA_StyledBackground));

        Notification older = item(5, true, title, 100, "<i>body</i> & <img src=x>");
        Notification newer = item(3, true, "Newer", 50);
        Notification readNewest = item(9, true, "read newest", 1);
        Notification ordinary = item(10, false, "ordinary", 0);
        center->mergeResult(result({older, newer, readNewest, ordinary}));
        // Two items newer than "Newer" must be passed over: critical 9 because it is marked read
        // here, and item 10 because it is ordinary. Of the two left, id 3 beats id 5 by being 50
        // seconds old against 100, so creation time outranks the id.
        center->markRead({"c9"});
        auto *text = strip.findChild<QLabel *>("notificationBannerText");
        QVERIFY(!strip.isHidden());
        QCOMPARE(plainOf(text->text()), QStringLiteral("Critical: Newer"));

        QPushButton *dismiss = nullptr;
        QPushButton *detailsButton = nullptr;
        // Any button that is not "Dismiss" is taken to be the details button, so a third one in
        // the banner would need a stricter test here.
        for (QPushButton *b : strip.findChildren<QPushButton *>("notificationBannerButton"))
            (b->text() == QLatin1String("Dismiss") ? dismiss : detailsButton) = b;
        QVERIFY(dismiss && detailsButton);
        detailsButton->click();
        QCOMPARE(details, 1);
        bell->openPopup(); // opening the bell leaves the banner alone
        QCOMPARE(plainOf(text->text()), QStringLiteral("Critical: Newer"));
        popup()->hide();

        dismiss->click();
        QVERIFY(!strip.isHidden());
        QCOMPARE(plainOf(text->text()), shown);
        // The banner's own bold tag is real markup while tags in the title are escaped, which is
        // why the line above still reads them as text.
        QVERIFY(text->text().startsWith(QLatin1String("<b>")));
        QCOMPARE(plainOf(text->toolTip()), QStringLiteral("<i>body</i> & <img src=x>"));
        dismiss->click();
        QVERIFY(strip.isHidden());
        dismiss->click(); // nothing on display: nothing happens
        // All four are accounted for: critical 9 by markRead(), the ordinary one by opening the
        // bell, and the other two by the dismissals.
        QCOMPARE(center->unreadCount(), 0);
    }

    // The banner is created after the merge here, so its constructor must show what the centre
    // already holds rather than wait for the next change.
    void bannerHidesOnMarkAll()
    {
        center->mergeResult(result({item(1, true, "a"), item(2, true, "b")}));
        NotificationBanner strip(center.get(), {}, host.get());
        QVERIFY(!strip.isHidden());
        // Same (no) creation time: the larger id wins.
        QCOMPARE(plainOf(strip.findChild<QLabel *>("notificationBannerText")->text()),
                 QStringLiteral("Critical: b"));
        center->markAllRead();
        QVERIFY(strip.isHidden());
    }
};

// The program's root object makes the centre and starts it: first check after 5 s, then every
// 15 minutes; the window shows the banner, the badge and the status message after it.
class TestNotificationRoot : public QObject
{
    Q_OBJECT
private slots:
    // Runs the real start-up against the test server. Endpoints, certificate bundle, script and an
    // empty cache all have to be in place before the root object is built, because its first check
    // starts by itself.
    void firstCheckAndPeriod()
    {
        GatewayTestServer server;
        QVERIFY2(server.isRunning(), qPrintable(server.startError()));
        GatewaySettings::setEndpoints({server.endpoint()});
        GatewaySettings::setCaBundlePath(server.caBundle());
        QVERIFY(server.setScript(
            {{"feeds", QJsonObject{{"notifications/licensed",
                                    feedAnswer({feedItem(1, "First news"), feedItem(2, "Second news")}, 2)},
                                   {"notifications/licensed/critical",
                                    feedAnswer({feedItem(7, "Battery recall", {}, "Stop using **lot 7**")}, 7)}}}}));
        removeCache();
        QElapsedTimer clock;
        clock.start();
        Quaysight root;
        // The first check's timer starts while the root is built, which takes seconds on a
        // loaded machine: the floor counts from before, the ceiling from after.
        QElapsedTimer sinceBuilt;
        sinceBuilt.start();
        MainWindow *window = root.mainWindow();
        NotificationCenter *center = root.notificationCenter();
        QVERIFY(center && center->parent() == &root);
        // Connected well before the first check, so the spy sees both of its signals: one when
        // checking begins and one when it ends.
        QSignalSpy checking(center, &NotificationCenter::checkingChanged);
        auto *timer = center->findChild<QTimer *>(QStringLiteral("notificationTimer"));
        QVERIFY(timer && timer->isActive());
        // 15 minutes in milliseconds: 15 * 60 * 1000.
        QCOMPARE(timer->interval(), 900000);
        // A coarse timer may run up to 5 % late.
        QVERIFY2(timer->remainingTime() > 855000 && timer->remainingTime() <= 945000,
                 qPrintable(QString::number(timer->remainingTime())));

        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        auto *bell = window->findChild<NotificationBell *>("notificationBell");
        auto *banner = window->findChild<NotificationBanner *>("notificationBanner");
        QVERIFY(bell && banner);
        QCOMPARE(window->menuBar()->cornerWidget(Qt::TopRightCorner), bell);
        // Laid out whole inside the menu bar, at its own size.
        QCOMPARE(bell->size(), QSize(40, 30));
        QVERIFY(window->menuBar()->rect().contains(bell->geometry()));
        // Index 0 puts the banner above everything else in the central layout.
        QCOMPARE(qobject_cast<QVBoxLayout *>(window->centralWidget()->layout())->indexOf(banner), 0);
        QVERIFY(!banner->isVisible());

        // Returns at the first signal, the start of the check, which is the moment the two clocks
        // measure. The floor of 4500 ms leaves room below the nominal 5 s for a coarse timer.
        QVERIFY(checking.wait(10000));
        const qint64 startedAfter = clock.elapsed();
        const qint64 startedAfterBuilt = sinceBuilt.elapsed();
        QVERIFY2(startedAfter >= 4500 && startedAfterBuilt <= 8000,
                 qPrintable(QStringLiteral("%1 %2").arg(startedAfter).arg(startedAfterBuilt)));
        // The second signal marks the end of the check, so the items are merged and the widgets
        // can be examined.
        QTRY_COMPARE_WITH_TIMEOUT(checking.size(), 2, 15000);
        QVERIFY(banner->isVisible());
        QCOMPARE(bell->toolTip(), QStringLiteral("Notifications (3 unread)"));
        // Says 2 although the bell counts 3: the critical item is announced by the banner and left
        // out of this message.
        QCOMPARE(window->statusBar()->currentMessage(),
                 QStringLiteral("2 new notifications - see the bell at the top right"));

        // The entry is found by its visible text, mnemonic ampersand included, and only in the
        // Help menu.
        QAction *entry = nullptr;
        for (QAction *menu : window->menuBar()->actions()) {
            if (menu->text() == QLatin1String("&Help") && menu->menu()) {
                QVERIFY(menu->isVisible());
                for (QAction *a : menu->menu()->actions())
                    entry = a->text() == QLatin1String("&Notifications...") ? a : entry;
            }
        }
        QVERIFY(entry && entry->isVisible());
        QCOMPARE(entry->statusTip(), QStringLiteral("News from VLM: new versions, firmware, datasheets"));
        entry->trigger();
        auto *popup = bell->findChild<QFrame *>("notificationPopup");
        QVERIFY(popup->isVisible());
        // Opening through the menu behaves like opening the bell: the two ordinary items are read,
        // while the critical one stays unread and keeps the banner up.
        QCOMPARE(center->unreadCount(), 1);
        QVERIFY(banner->isVisible());
        popup->hide();
    }

    // Merges results directly and runs no event loop, so the root's own timed check cannot
    // interfere. Each step compares the message with the one left by the step before.
    void statusMessages()
    {
        removeCache();
        Quaysight root;
        MainWindow *window = root.mainWindow();
        NotificationCenter *center = root.notificationCenter();
        // Shown without a timeout, so it stays until replaced and reveals whether the
        // critical-only merge wrote a message.
        window->statusBar()->showMessage(QStringLiteral("before"));
        center->mergeResult(result({item(40, true, "only critical")}));
        QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("before"));
        // With a single ordinary item the message names it, markup left as literal text; the
        // critical one beside it is not counted.
        center->mergeResult(result({item(41, true, "crit"), item(42, false, "One <b>news</b>")}));
        QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("New notification: One <b>news</b>"));

        // The message counts what the bell holds: of a feed larger than the list, the newest
        // 200; an item pruned for its age as it comes is not named.
        QList<Notification> many;
        // Ages fall from 1000 to 751 seconds as the ids rise, so the newest 200 are those from i =
        // 50 on.
        for (int i = 0; i < 250; ++i)
            many << item(1000 + i, false, QStringLiteral("news %1").arg(i), 1000 - i);
        center->mergeResult(result(many));
        QCOMPARE(center->visibleItems().size(), 200);
        QCOMPARE(window->statusBar()->currentMessage(),
                 QStringLiteral("200 new notifications - see the bell at the top right"));
        const qint64 days181 = 181 * 86400;
        // Two items come but the 181-day-old one is pruned at once, so the message takes the
        // singular form and names the fresh one. The merge after it leaves nothing new, and the
        // message must stay as it is.
        center->mergeResult(
            result({item(2000, false, "too old", days181), item(2001, false, "fresh", 0)}));
        QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("New notification: fresh"));
        center->mergeResult(result({item(2002, false, "also too old", days181)}));
        QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("New notification: fresh"));
    }
};

// Isolation comes before QApplication, so that Qt and the tests start with the test environment
// already in place. The second class runs even if the first fails, and the results are combined
// with OR, so the exit code is non-zero when either had failures. The inner blocks destroy the
// first test object before the second is made.
int main(int argc, char **argv)
{
    TestEnvironment::isolate();
    QApplication app(argc, argv);
    // Fixes the font scale, on which text widths such as that of the "9+" badge depend.
    app.setAttribute(Qt::AA_Use96Dpi, true);
    int status = 0;
    {
        TestNotificationWidgets widgets;
        status |= QTest::qExec(&widgets, argc, argv);
    }
    {
        TestNotificationRoot root;
        status |= QTest::qExec(&root, argc, argv);
    }
    return status;
}

#include "tst_notificationwidgets.moc"
