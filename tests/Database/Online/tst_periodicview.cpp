// Periodic register view: only streamed registers and the groups that hold them, bit-field
// registers judged by their fields, and bursts of updates folded into one refresh.
#include "TestEnvironment.h"

#include "OnlineDatabase.h"
#include "PeriodicProxyModel.h"
#include "PeriodicView.h"
#include "ReglistFixture.h"
#include "VarTreeModel.h"
#include "VarTreeView.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// The source is 5, the same number session() passes to OnlineDatabase, so the message counts as
// coming from that database's node.
Message periodic(quint8 reg, quint32 value)
{
    Message m;
    m.src = 5;
    m.len = 11;
    m.cmd = Message::periodicStatus;
    m.reg = reg;
    m.setValue32(value);
    return m;
}

// Walks the tree depth first, each name ahead of its children's. The flat list therefore fixes the
// order but not the depth: group A holding Sub holding Deep gives A, Sub, Deep.
QStringList shownNames(const QAbstractItemModel *model, const QModelIndex &parent = {})
{
    QStringList out;
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        out << index.data().toString();
        out << shownNames(model, index);
    }
    return out;
}

// Writes a Reglist of four registers and loads it. Top and Other are never streamed by these
// tests, so either name turning up in the view means the filter let too much through.
std::unique_ptr<OnlineDatabase> session()
{
    using R = ReglistFixture::Register;
    QList<R> regs;
    regs << R{QStringLiteral("Top"), 0x10, QStringLiteral("UINT"), QStringLiteral("SIZE16"),
              QStringLiteral("A")};
    regs << R{QStringLiteral("Deep"), 0x11, QStringLiteral("UINT"), QStringLiteral("SIZE16"),
              QStringLiteral("A:Sub")};
    regs << R{QStringLiteral("Other"), 0x12, QStringLiteral("UINT"), QStringLiteral("SIZE16"),
              QStringLiteral("B")};
    regs << R{QStringLiteral("Flags"), 0x13,
              QStringLiteral("UINT"),  QStringLiteral("SIZE16"),
              QStringLiteral("B"),     QStringLiteral("Run-1[0:Off,1:On] Fault-2[0:OK,1:Fault]")};
    const QString path = TestEnvironment::makeFolder(QStringLiteral("periodic")) + "/r.txt";
    ReglistFixture::write(path, regs);
    auto db = std::make_unique<OnlineDatabase>(path, 5);
    db->loadFile(false, path);
    return db;
}

} // namespace

class TestPeriodicView : public QObject
{
    Q_OBJECT

private slots:
    void showsOnlyStreamedRegisters();
    void burstsRefreshOnce();
};

void TestPeriodicView::showsOnlyStreamedRegisters()
{
    auto db = session();
    QVERIFY(db->model);
    PeriodicView view(db.get());
    QCOMPARE(view.tree()->objectName(), QStringLiteral("onlineTreeView"));
    QCOMPARE(view.proxyModel()->rowCount(), 0);
    for (const int column : {3, 4, 5, 8})
        QVERIFY(view.tree()->isColumnHidden(column));

    // 0x11 is Deep in A:Sub. Both enclosing groups must appear with it, while Top, which sits
    // directly in A, stays out.
    db->handleRegisterMessage(periodic(0x11, 3));
    view.refresh();
    QCOMPARE(shownNames(view.proxyModel()), (QStringList{"A", "Sub", "Deep"}));

    // A register with bit fields is judged by its field rows.
    db->handleRegisterMessage(periodic(0x13, 1));
    view.refresh();
    QCOMPARE(shownNames(view.proxyModel()),
             (QStringList{"A", "Sub", "Deep", "B", "Flags", "Run", "Fault"}));
    // Values change in place between refreshes.
    db->handleRegisterMessage(periodic(0x11, 9));
    // Reads from the inside out: A, then Sub, then column 1 of Deep. No refresh() follows the
    // message carrying 9, so the value has to arrive through the rows already shown.
    const QModelIndex deep = view.proxyModel()->index(
        0, 1, view.proxyModel()->index(0, 0, view.proxyModel()->index(0, 0)));
    QCOMPARE(deep.data().toString(), QStringLiteral("9"));
}

void TestPeriodicView::burstsRefreshOnce()
{
    auto db = session();
    PeriodicView view(db.get());
    // Both signals are watched and summed, so the test holds whichever of them a refresh emits.
    QSignalSpy layout(view.proxyModel(), &QAbstractItemModel::layoutChanged);
    QSignalSpy reset(view.proxyModel(), &QAbstractItemModel::modelReset);
    for (int i = 0; i < 5; ++i) {
        emit db->periodicRegistersUpdated();
        QTest::qWait(20);
    }
    // The five updates span about 100 ms, and none of them may have caused a refresh yet.
    QCOMPARE(layout.size() + reset.size(), 0);
    QTRY_VERIFY(layout.size() + reset.size() > 0);
    // One refresh may emit several signals, so the total is kept as a baseline instead of being
    // compared with 1. A late second refresh would raise it during the 400 ms wait.
    const int afterFirst = int(layout.size() + reset.size());
    QTest::qWait(400);
    QCOMPARE(int(layout.size() + reset.size()), afterFirst);
}

QUAYSIGHT_TEST_MAIN(TestPeriodicView)
#include "tst_periodicview.moc"
