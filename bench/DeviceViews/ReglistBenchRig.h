#pragma once

// A Reglist fixture written once to a temporary folder and loaded afresh for each round, as a
// node page's session loads it.
#include "Message.h"
#include "OnlineDatabase.h"
#include "ReglistFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSet>
#include <QTemporaryDir>
#include <QWidget>

#include <benchmark/benchmark.h>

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

// Each round every address receives a new value (cmd, valueOf(address, round)) and the GUI thread
// takes in what follows; reported as the GUI thread's share at ten rounds a second.
template<typename ValueOf>
void streamEveryRound(benchmark::State &state, OnlineDatabase &db, const QSet<quint16> &addresses,
                      quint8 cmd, ValueOf valueOf)
{
    constexpr double roundsPerSecond = 10.0; // every register every 100 ms
    quint32 round = 0;
    qint64 busyNs = 0;
    QElapsedTimer clock;
    for (auto _ : state) {
        ++round;
        clock.start();
        for (const quint16 address : addresses) {
            Message m;
            m.src = 5;
            m.len = 11;
            m.cmd = cmd;
            m.reg = quint8(address);
            m.setValue32(valueOf(address, round));
            db.handleRegisterMessage(m);
        }
        QCoreApplication::processEvents();
        busyNs += clock.nsecsElapsed();
    }
    const double perRoundNs = double(busyNs) / double(state.iterations());
    state.counters["registers"] = double(addresses.size());
    state.counters["gui_share_pct"] = perRoundNs * roundsPerSecond / 1e9 * 100.0;
}

// Times build(prepared, database), whose widget is shown and painted once; loading the Reglist,
// prepare(database) (which returns the owner of the page) and tearing down are not timed.
template<typename Prepare, typename Build>
void timePageFromReglist(benchmark::State &state, const ReglistBenchRig &rig, Prepare prepare,
                         Build build)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto db = rig.load();
        auto prepared = prepare(db.get());
        state.ResumeTiming();
        QWidget *widget = build(prepared, db.get());
        widget->show();
        QCoreApplication::processEvents();
        state.PauseTiming();
        prepared.reset();
        db.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
}

// Times makePage(database) shown and painted once; loading the Reglist and tearing down are not
// timed.
template<typename MakePage>
void timePageFromReglist(benchmark::State &state, const ReglistBenchRig &rig, MakePage makePage)
{
    timePageFromReglist(
        state, rig, [](OnlineDatabase *) { return std::unique_ptr<QWidget>(); },
        [&makePage](std::unique_ptr<QWidget> &page, OnlineDatabase *db) {
            auto made = makePage(db);
            QWidget *widget = made.get();
            page = std::move(made);
            return widget;
        });
}
