#pragma once

#include "OnlineDatabase.h"
#include "VarTreeModel.h"
#include <QElapsedTimer>
#include <QList>
#include <QModelIndex>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>

#include <functional>

struct VarTreeNode;

// Feeds register values of one node into widgets: each binding names a register and a sink that
// receives the register's value as text whenever the model changes it. Registers that do not
// stream by themselves stay on the node's poll list, and can be read once on request, retried
// every second until each has answered.
class ModelBinder : public QObject
{
    Q_OBJECT

public:
    static constexpr int retryIntervalMs = 1000;
    // Values that arrive from the node faster than this are pushed once per interval, the latest
    // of each register (about one frame of the display).
    static constexpr int pushIntervalMs = 16;

    enum Lookup {
        ChildOfParent = 0,
        ChildOfIndexedParent = 1,
        BankedName = 2,
        Name = 3,
        Leaf = 4,
        AddressMask = 5,
    };

    struct Spec
    {
        QString name;
        int index = -1;
        int valueColumn = 1;
        int unitColumn = 7;
        bool appendUnit = true;
        double scale = 1.0;
        int decimals = -1;
        quint16 address = 0;
        int mask = 0;
        bool poll = true;
        int kind = Name;
        std::function<QString(double scaledValue, const QString &unit)> formatter;
        QString parent;
        // The sink reacts to changes rather than showing a state (a pulse on each new value, an
        // alarm newly raised): it gets every value the model takes, at once and in order, also
        // while the binder is held.
        bool everyValue = false;
    };

    using Sink = std::function<void(const QString &)>;

    struct Binding
    {
        Spec spec;
        Sink sink;
        QString key;
        QModelIndex valueIndex;
        QModelIndex unitIndex;
        quint16 address = 0;
        bool periodic = false;
        // Changed since its last push (held, or waiting for the next frame).
        bool stale = false;
    };

    ModelBinder(OnlineDatabase *db, QObject *parent = nullptr);

    int bind(const Spec &spec, Sink sink);
    void refreshAll();
    // While held (its card is hidden), changed values are not pushed but remembered; releasing
    // pushes the current value of each binding that changed meanwhile, in bind order.
    void setHeld(bool hold);
    bool isHeld() const { return held; }
    int queueOneShots();
    void cancelOneShots();
    void resolveAll();
    void retryPending();

    VarTreeNode *findNode(const Spec &spec) const;
    static QString pathText(const Spec &spec);
    // A register found by its leaf name, shown without its unit.
    static Spec leafSpec(const QString &name, double scale = 1.0, int decimals = -1);
    // The text a binding shows for its register's current value.
    QString valueText(const Binding &binding) const;

    const QList<Binding> &allBindings() const { return bindings; }
    QSet<QString> pendingKeySet() const { return pendingKeys; }
    bool isRetrying() const { return retryTimer.isActive(); }
    VarTreeModel *registerModel() const { return model; }

public slots:
    void onDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight);
    void onRegisterUpdated(quint16 address, uint value);
    void onPeriodicRegistersUpdated();

private:
    void attachModel(VarTreeModel *newModel);
    void followSessionModel();
    void resolve(Binding &binding);
    void push(const Binding &binding) const;
    void queuePush();
    void pushStale();
    void pin(quint16 address);
    void requestOnce(const Binding &binding);
    void clearPendingAddress(quint16 address);

    QPointer<VarTreeModel> model;
    QPointer<OnlineDatabase> db;
    QList<Binding> bindings;
    QSet<QString> pendingKeys;
    QSet<quint16> pendingAddresses;
    QTimer retryTimer;
    bool held = false;
    bool pushQueued = false;
    QTimer pushTimer;
    QElapsedTimer sincePush;
    // Addresses beyond the 8-bit register numbers of the wire, each named once in the log.
    QSet<quint16> warnedAddresses;
};
