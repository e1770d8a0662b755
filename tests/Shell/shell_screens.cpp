// Not a test: puts the shell's windows on a real (Xvfb) screen for screenshots. A main window
// with a node tab, a file tab and a second node's page detached; after 5 s the first node goes
// offline. Beside it a second main window with the Getting Started guide, the manual at "Node
// menu" with a search, and both About dialogs. Prints the screen point sampled under the cover.
#include "AboutDialog.h"
#include "AboutQtDialog.h"
#include "CommunicationSettings.h"
#include "DetachedTabWindow.h"
#include "MainWindow.h"
#include "ManualDialog.h"
#include "Quaysight.h"
#include "Startup.h"
#include "TabProperties.h"
#include "TestEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstdio>

namespace {

// Builds a page without a parent; main() hands it to openNodeTab() and keeps the pointer to find
// its tab and to sample its background later.
QWidget *nodePage(const QString &name)
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("Hardware"), new QLabel(name + QStringLiteral(" rev 3")));
    form->addRow(QStringLiteral("Firmware"), new QLabel(QStringLiteral("2.5 build 117")));
    form->addRow(QStringLiteral("Output voltage"), new QLineEdit(QStringLiteral("48.0")));
    layout->addLayout(form);
    layout->addWidget(new QPushButton(QStringLiteral("Apply")));
    auto *tree = new QTreeWidget;
    tree->setHeaderLabels({QStringLiteral("Register"), QStringLiteral("Value")});
    // Rows run from 0x10 with value 1000 (i = 0) to 0x37 with value 1039 (i = 39).
    for (int i = 0; i < 40; ++i)
        new QTreeWidgetItem(tree, {QStringLiteral("0x%1").arg(0x10 + i, 2, 16, QLatin1Char('0')),
                                   QString::number(1000 + i)});
    // Stretch 1 lets the tree take the spare height, so the 120 pixels added next stay empty below
    // it.
    layout->addWidget(tree, 1);
    layout->addSpacing(120); // plain page background, where the cover is sampled
    return page;
}

} // namespace

int main(int argc, char **argv)
{
    TestEnvironment::isolate();
    // Chosen before the QApplication exists, so the application starts with this style.
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication app(argc, argv);
    applyApplicationPalette();
    // Registers the resources explicitly, since a linker can drop their initializer when they come
    // from a static library; the ":/resources" icon below depends on them.
    Q_INIT_RESOURCE(quaysight);
    CommunicationSettings::instance()->resetForTests(
        QDir(TestEnvironment::makeFolder(QStringLiteral("settings")))
            .filePath(QStringLiteral("quaysight.ini")));
    // Set after the reset, so that the reset cannot undo it, and before either root object is
    // built.
    CommunicationSettings::instance()->setShowGettingStarted(true);

    Quaysight nodes;
    MainWindow *window = nodes.mainWindow();
    window->addMenuItem(QStringLiteral("COM3"), QStringLiteral("COM3"), QString());
    window->setInterfaceConnectedState(QStringLiteral("COM3"), true);
    window->addMenuItem(QStringLiteral("COM3"), NodeType::DCDC, 5);
    window->addMenuItem(QStringLiteral("COM3"), NodeType::Tarvel, 6);
    // Both menus live on the stack of main(), so they stay valid for the tab buttons until
    // app.exec() has returned.
    QMenu menu5;
    QMenu menu6;
    for (QMenu *menu : {&menu5, &menu6}) {
        menu->addAction(QStringLiteral("Configuration Menu"));
        menu->addAction(QStringLiteral("Close node"));
    }
    QWidget *page5 = nodePage(QStringLiteral("DCDC"));
    QWidget *page6 = nodePage(QStringLiteral("Tarvel"));
    nodes.openNodeTab(page5, QStringLiteral("COM3"), QStringLiteral("COM3"), 5, 1);
    // The tab is looked up by the same interface id and node number that openNodeTab() was given,
    // so it has to be opened first.
    nodes.setTabMenuButton(nodes.findNodeTab(QStringLiteral("COM3"), 5), &menu5);
    nodes.openNodeTab(page6, QStringLiteral("COM3"), QStringLiteral("COM3"), 6, 6);
    nodes.setTabMenuButton(nodes.findNodeTab(QStringLiteral("COM3"), 6), &menu6);
    nodes.addTab(new QLabel(QStringLiteral("a.ini")), QIcon(QStringLiteral(":/resources/icons/settings.png")),
                 QStringLiteral("Config | a.ini"), QString(), 0);
    window->setGeometry(0, 0, 1100, 700);
    window->show();
    // The index is taken from the page itself, so it does not depend on how many tabs were added
    // before it.
    window->detachTab(window->tabWidget()->indexOf(page6));
    DetachedTabWindow *detached = window->detachedWindows().value(0);
    detached->move(1120, 0);
    // Brings the first node's page to the front, as this is the page whose background the timer
    // samples.
    window->tabWidget()->setCurrentWidget(page5);

    Quaysight guide;
    guide.mainWindow()->setGeometry(1120, 640, 1100, 900);
    guide.mainWindow()->show();

    ManualDialog::openUserManual(window, QStringLiteral("node-menu"));
    ManualDialog *manual = ManualDialog::instance();
    manual->move(0, 760);
    manual->findChild<QLineEdit *>(QStringLiteral("manualSearch"))->setText(QStringLiteral("node"));
    // Requested again after the search text is set, so that the topic is the last thing asked of
    // the manual.
    ManualDialog::openUserManual(window, QStringLiteral("node-menu"));

    // The dialogs are opened with show(), which returns at once, so all windows are on screen
    // together; as locals they last until the event loop ends.
    AboutDialog about(window);
    about.move(2260, 0);
    about.show();
    AboutQtDialog aboutQt(window);
    aboutQt.move(2260, 560);
    aboutQt.show();

    QTimer::singleShot(5000, &app, [&] {
        nodes.setNodeTabsOnline(QStringLiteral("COM3"), 5, false);
        nodes.setNodeTabsOnline(QStringLiteral("COM3"), 6, false);
        // The point lies 30 pixels from the right edge and 40 from the bottom, inside the empty
        // strip of nodePage(): on an 800 x 600 page it is (770, 560).
        const QPoint sample = page5->mapToGlobal(QPoint(page5->width() - 30, page5->height() - 40));
        std::printf("SAMPLE %d %d\n", sample.x(), sample.y());
        // Redirected output is buffered, so without the flush a reader would get the point only at
        // exit, about 7 s later, when the windows are gone.
        std::fflush(stdout);
    });
    QTimer::singleShot(12000, &app, &QApplication::quit);
    return app.exec();
}
