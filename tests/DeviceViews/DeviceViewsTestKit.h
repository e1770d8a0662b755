#pragma once

// Shared helpers of the device-view tests: a node session over a Reglist fixture, values arriving
// from the node, and the register items of its model.

#include "Message.h"
#include "OnlineDatabase.h"
#include "ReglistFixture.h"
#include "TestEnvironment.h"
#include "VarTreeModel.h"
#include "VarTreeNode.h"

#include <QtTest>

#include <memory>

namespace DeviceViewsTestKit {

using Reg = ReglistFixture::Register;

inline Reg reg(const QString &name, quint16 address, const QString &format = "UINT",
               const QString &property = "SIZE32", const QString &maskOpt = QString(),
               const QString &unit = QString(), const QString &group = "G")
{
    Reg r;
    r.name = name;
    r.address = address;
    r.format = format;
    r.property = property;
    r.maskOpt = maskOpt;
    r.unit = unit;
    r.group = group;
    return r;
}

// A whole-register enumeration in the Reglist's mask-option form.
inline QString enumOpt(const QString &name, const QString &pairs)
{
    return QStringLiteral("%1-4294967295[%2]").arg(name, pairs);
}

inline int &sessionCounter()
{
    static int n = 0;
    return n;
}

// An online session of node 5 that has loaded the registers given.
inline std::unique_ptr<OnlineDatabase> session(const QList<Reg> &registers)
{
    const QString folder =
        TestEnvironment::makeFolder(QStringLiteral("session_%1").arg(++sessionCounter()));
    const QString path = folder + "/Reglist_1-2-3-4-5-6-7.txt";
    ReglistFixture::write(path, registers);
    auto db = std::make_unique<OnlineDatabase>(path, 5);
    db->loadFile(false, path);
    return db;
}

// Reloads the session's Reglist with other registers (the model is replaced).
inline void reload(OnlineDatabase &db, const QList<Reg> &registers)
{
    ReglistFixture::write(db.reglistPath, registers);
    db.loadFile(false, db.reglistPath);
}

// A value as the node sends it in a read reply.
inline void arrive(OnlineDatabase &db, quint8 reg, quint32 value, quint8 cmd = Message::readRegResp)
{
    Message m;
    m.src = 5;
    m.dest = 0;
    m.len = 11;
    m.cmd = cmd;
    m.reg = reg;
    m.setValue32(value);
    db.handleRegisterMessage(m);
}

// Types a value into an editor and leaves it with Enter, as a user would.
inline void typeInto(QWidget *editor, const QString &text)
{
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(editor, text);
    QTest::keyClick(editor, Qt::Key_Return);
}

inline VarTreeNode *node(OnlineDatabase &db, const QString &name)
{
    return db.model ? db.model->findNode(name) : nullptr;
}

inline QModelIndex valueIndex(OnlineDatabase &db, const QString &name)
{
    return db.model->indexForNode(node(db, name), 1);
}

} // namespace DeviceViewsTestKit

// The current data row's value of a column, for use inside an expression.
template<typename T>
T fetched(const char *column)
{
    return *static_cast<T *>(QTest::qData(column, qMetaTypeId<T>()));
}
