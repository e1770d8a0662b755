#pragma once

#include <QString>

class CommInterfaceBase;
class SerialBusSettings;

// The port object of an interface type, built from a snapshot of the interface's settings;
// without parent, owned by the caller. Null for a type without a port class.
CommInterfaceBase *createInterface(int type, const QString &rawId, const QString &prettyId);

// The interface's settings from the store, created and stored on first sight. Never null.
SerialBusSettings *settingsForInterface(const QString &id, const QString &prettyId, int type);
