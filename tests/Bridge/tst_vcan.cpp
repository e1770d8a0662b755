/*
 * Tests the virtual CAN bus by attaching several participants within one process to the same
 * folder, where each is reached through a Unix datagram socket. Frames sent by one are read back
 * from the others, and the result of receive() tells a frame from a time-out, an unplugged adapter
 * or a bus error. Faults are set from outside through static calls that take the folder and a
 * participant's name. Each test uses its own folder, so frames and faults do not carry over.
 */
#include "TestEnvironment.h"
#include "VirtualCanBus.h"

#include <QtTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
// Fills the first two data bytes whatever the length, so a test can check the payload without
// preparing it.
VirtualCanFrame frame(std::uint32_t id, bool extended = false, std::uint8_t length = 2)
{
    VirtualCanFrame f;
    f.id = id;
    f.extended = extended;
    f.length = length;
    f.data[0] = 0x11;
    f.data[1] = 0x22;
    return f;
}
} // namespace

class TestVirtualCanBus : public QObject
{
    Q_OBJECT

private slots:
    void framesReachEveryOtherParticipant()
    {
        const std::string folder = TestEnvironment::makeFolder("bus-a").toStdString();
        VirtualCanBus a, b, c;
        QVERIFY2(a.attach(folder, "a"), a.errorString().c_str());
        QVERIFY(b.attach(folder, "b"));
        QVERIFY(c.attach(folder, "c"));
        QVERIFY(a.send(frame(0x18FF1234, true, 8)));
        VirtualCanFrame got;
        // Both receivers must get their own copy; reading at one must not use up the frame for the
        // other.
        for (VirtualCanBus *bus : {&b, &c}) {
            QCOMPARE(bus->receive(got, 2000), VirtualCanBus::Result::Frame);
            QCOMPARE(got.id, 0x18FF1234u);
            QVERIFY(got.extended);
            QVERIFY(!got.remote);
            QCOMPARE(got.length, 8);
            QCOMPARE(got.data[1], 0x22);
        }
        QCOMPARE(a.receive(got, 100), VirtualCanBus::Result::Timeout); // never its own

        // A participant that joins later is found; one that left is skipped.
        c.detach();
        // Joins after the others have already attached and sent, so b's next send has to look for
        // participants anew and not rely on an earlier list.
        VirtualCanBus d;
        QVERIFY(d.attach(folder, "d"));
        QVERIFY(b.send(frame(0x7FF)));
        QCOMPARE(d.receive(got, 2000), VirtualCanBus::Result::Frame);
        QCOMPARE(a.receive(got, 2000), VirtualCanBus::Result::Frame);
        QCOMPARE(got.id, 0x7FFu);
    }

    void socketOfADeadProcessIsSkipped()
    {
        const QString folder = TestEnvironment::makeFolder("bus-dead");
        // A bound and closed socket: its file stays, nobody listens.
        const int s = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(folder + "/dead.1.0.sock");
        // The + 1 copies the closing zero byte as well. The whole path has to fit into sun_path,
        // so the test folder must stay short.
        std::memcpy(addr.sun_path, path.constData(), path.size() + 1);
        QCOMPARE(::bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        ::close(s);

        VirtualCanBus a, b;
        QVERIFY(a.attach(folder.toStdString(), "a"));
        QVERIFY(b.attach(folder.toStdString(), "b"));
        // The send must succeed although one socket file in the folder has no listener.
        QVERIFY(a.send(frame(0x10)));
        VirtualCanFrame got;
        QCOMPARE(b.receive(got, 2000), VirtualCanBus::Result::Frame);
        // The leftover file must be gone by now; the test does not care whether attaching or
        // sending removed it.
        QVERIFY(!QFile::exists(QFile::decodeName(path)));
    }

    void unpluggedAndBusError()
    {
        const std::string folder = TestEnvironment::makeFolder("bus-faults").toStdString();
        VirtualCanBus adapter, node;
        QVERIFY(adapter.attach(folder, "adapter"));
        QVERIFY(node.attach(folder, "node"));
        VirtualCanFrame got;

        QVERIFY(VirtualCanBus::setUnplugged(folder, "adapter", true));
        // The fault belongs to the named participant alone; the other on the same bus stays
        // usable.
        QVERIFY(adapter.isUnplugged());
        QVERIFY(!node.isUnplugged());
        QVERIFY(!adapter.send(frame(0x1)));
        QVERIFY(node.send(frame(0x2))); // lost for the unplugged adapter
        // Unplugged is reported as a result of its own, so a caller can tell it from a quiet bus.
        QCOMPARE(adapter.receive(got, 100), VirtualCanBus::Result::Unplugged);
        QVERIFY(VirtualCanBus::setUnplugged(folder, "adapter", false));
        // A time-out here shows that frame 0x2 was lost and not kept for delivery after the
        // adapter came back.
        QCOMPARE(adapter.receive(got, 100), VirtualCanBus::Result::Timeout);
        QVERIFY(adapter.send(frame(0x3)));
        // The first frame the node reads is 0x3, so the 0x1 refused while unplugged was not sent
        // late either.
        QCOMPARE(node.receive(got, 2000), VirtualCanBus::Result::Frame);
        QCOMPARE(got.id, 0x3u);

        QVERIFY(VirtualCanBus::injectBusError(folder, "adapter"));
        // The error is delivered once, like a message: the next receive() times out, and the node,
        // which was not named, sees nothing.
        QCOMPARE(adapter.receive(got, 2000), VirtualCanBus::Result::BusError);
        QCOMPARE(adapter.receive(got, 100), VirtualCanBus::Result::Timeout);
        QCOMPARE(node.receive(got, 100), VirtualCanBus::Result::Timeout);
        QVERIFY(VirtualCanBus::injectBusError(folder, ""));
        QCOMPARE(node.receive(got, 2000), VirtualCanBus::Result::BusError);
    }

    void attachRefusesBadInput()
    {
        VirtualCanBus bus;
        QVERIFY(!bus.attach("", "a"));
        // The name becomes part of the socket's file name, so one with a path in it would place
        // the socket outside the bus folder.
        QVERIFY(!bus.attach(TestEnvironment::makeFolder("bus-bad").toStdString(), "../x"));
        // A folder name of 100 characters makes the socket path longer than sun_path can hold, so
        // attaching must fail and not cut the path short.
        QVERIFY(
            !bus.attach(TestEnvironment::root().toStdString() + "/" + std::string(100, 'x'), "a"));
        // The same object went through all the refused calls and must still count as not attached,
        // and sending on it must fail.
        QVERIFY(!bus.isAttached());
        QVERIFY(!bus.send(frame(1)));
    }
};

QUAYSIGHT_TEST_CORE_MAIN(TestVirtualCanBus)
#include "tst_vcan.moc"
