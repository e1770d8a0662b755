#pragma once

// A node-session manager whose nodes 3 and 5 have online sessions over a small Reglist with
// plottable registers, for the trend container, bridge and browser tests.

#include "NodeTestKit.h"
#include "OnlineDatabase.h"
#include "RegisterPollList.h"
#include "VarTreeModel.h"

namespace TrendRigKit {

inline QList<ReglistFixture::Register> trendRegisters()
{
    using R = ReglistFixture::Register;
    QList<R> regs;
    regs << R{QStringLiteral("Speed"), 0x10, QStringLiteral("INT"), QStringLiteral("SIZE16"),
              QStringLiteral("Motor"), QString(), QStringLiteral("1")};
    regs << R{QStringLiteral("Current"), 0x11, QStringLiteral("UINT"), QStringLiteral("SIZE16"),
              QStringLiteral("Motor"), QString(), QStringLiteral("1")};
    regs << R{QStringLiteral("Voltage"), 0x12, QStringLiteral("Q8.8"), QStringLiteral("SIZE16"),
              QStringLiteral("Supply"), QString(), QStringLiteral("1")};
    regs << R{QStringLiteral("Secret"), 0x13, QStringLiteral("UINT"), QStringLiteral("SIZE16"),
              QStringLiteral("Supply")};
    return regs;
}

struct TrendRig : NodeTestKit::ManagerRig
{
    TrendRig()
        : ManagerRig(QStringLiteral("UDP"), 7, 0, {0x10})
    {
        // The nodes answer their reads: a node that does not is not sampled.
        answering = true;
        ReglistFixture::write(folder + '/'
                                  + NodeTestKit::reglistNameFor(NodeTestKit::dcdcHw,
                                                                NodeTestKit::exampleFw,
                                                                NodeTestKit::exampleBuild),
                              trendRegisters());
    }

    OnlineDatabase *session(quint8 node) const { return manager->findSession(node); }
    VarTreeModel *model(quint8 node) const
    {
        OnlineDatabase *db = session(node);
        return db ? db->model.data() : nullptr;
    }
    int pins(quint8 node, quint16 address) const
    {
        OnlineDatabase *db = session(node);
        return db ? db->pollList->pinCount(address) : -1;
    }
    // The node's register takes the value: its next replies carry it too.
    void setValue(quint8 node, quint16 address, quint32 value)
    {
        values.insert(quint8(address), value);
        model(node)->updateNodeValue(address, value);
    }
};

} // namespace TrendRigKit
