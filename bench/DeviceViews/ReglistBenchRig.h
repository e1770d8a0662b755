#pragma once

// A Reglist fixture written once to a temporary folder and loaded afresh for each round, as a
// node page's session loads it.
#include "OnlineDatabase.h"
#include "ReglistFixture.h"

#include <QTemporaryDir>

#include <memory>

struct ReglistBenchRig
{
    QTemporaryDir dir;
    QString path;

    ReglistBenchRig(const QString &fileName, const QList<ReglistFixture::Register> &registers)
        : path(dir.filePath(fileName))
    {
        ReglistFixture::write(path, registers);
    }

    std::unique_ptr<OnlineDatabase> load() const
    {
        auto db = std::make_unique<OnlineDatabase>(path, 5);
        db->loadFile(false, path);
        return db;
    }
};
