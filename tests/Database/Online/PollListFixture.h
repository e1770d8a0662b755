#pragma once

// A poll list over a numbered Reglist of its own, with the register tree it reads for.

#include "RegisterPollList.h"
#include "ReglistFixture.h"
#include "ReglistText.h"
#include "TestEnvironment.h"
#include "VarTreeModel.h"
#include "VarTreeView.h"

#include <QtTest>

namespace PollListFixture {

struct Fixture
{
    VarTreeModel model;
    VarTreeView view;
    RegisterPollList list{&view};

    explicit Fixture(const QList<quint16> &addresses)
        : Fixture(ReglistFixture::numbered(addresses))
    {}

    explicit Fixture(const QList<ReglistFixture::Register> &registers)
    {
        const QString path = TestEnvironment::makeFolder(QStringLiteral("poll")) + "/r.txt";
        QVERIFY(ReglistFixture::write(path, registers));
        model.setKind(VarTreeModel::OnlineKind);
        QVERIFY(readReglistTxt(&model, path));
        view.setModel(&model);
        view.resize(600, 2000);
        view.show();
        view.expandAll();
        list.setModel(&model);
    }
};

} // namespace PollListFixture
