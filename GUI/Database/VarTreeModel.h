#pragma once

#include "RegisterRecord.h"
#include "RegisterRecordTable.h"
#include "VarTreeNode.h"

#include <QAbstractItemModel>
#include <QHash>

#include <memory>
#include <optional>

// The item model of one node's register list: the tree of VarTreeNode items and the per-address
// RegisterRecord table, shown in nine columns.
class VarTreeModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    enum class SaveStatus { ReadOnly = 0, Pending = 1, Writing = 2, Verified = 3, Failed = 4 };
    Q_ENUM(SaveStatus)

    enum CustomRole { ForceWriteRole = Qt::UserRole + 1 };
    Q_ENUM(CustomRole)

    // Kinds of the owning view.
    static constexpr int OfflineKind = 0;
    static constexpr int OnlineKind = 1;
    static constexpr int ConfigurationKind = 2;

    static constexpr int ColumnCount = 9;
    static constexpr qint64 PeriodicTimeoutMs = 10000;

    explicit VarTreeModel(QObject *parent = nullptr);
    ~VarTreeModel() override;

    QModelIndex index(int row, int column,
                      const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &index) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    int kind() const { return kindValue; }
    void setKind(int kind);

    VarTreeNode *root() const { return rootNode.get(); }
    const RegisterRecordTable &records() const { return recordMap; }

    RegisterRecord &recordFor(quint16 address, const VarEntry &entry);
    RegisterRecord *registerAt(quint16 address);
    const RegisterRecord *registerAt(quint16 address) const;

    VarTreeNode *findByAddress(quint16 address) const;
    VarTreeNode *findByAddressAndMask(quint16 address, quint32 mask) const;
    VarTreeNode *findNode(const QString &name) const;
    VarTreeNode *findLeaf(const QString &name) const;
    RegisterRecord *findRecordByName(const QString &name);
    const RegisterRecord *findRecordByName(const QString &name) const;
    QModelIndex indexForNode(const VarTreeNode *node, int column) const;
    VarTreeNode *nodeForPath(const QString &path) const;
    // The dotted path of a node below the root, as dragged.
    static QString pathForNode(const VarTreeNode *node);
    QList<VarTreeNode *> signalNodes() const;

    // Takes over the tree and records of another model (a reader's finished build) in one reset.
    void adoptContents(VarTreeModel &other);

    int checkPeriodicTimeouts();
    int checkPeriodicTimeouts(qint64 nowMs);

public slots:
    void updateNodeValue(quint16 address, quint32 value);
    // After a write the node did not take: the register shows what the node last reported, or
    // nothing when it never reported.
    void restoreNodeValue(quint16 address, std::optional<quint32> reported);
    void setSaveStatus(quint16 address, VarTreeModel::SaveStatus status);

signals:
    void writeData(QString address, uint value);

private:
    VarTreeNode *nodeOf(const QModelIndex &index) const;
    QVariant valueData(const VarTreeNode *node, int role) const;
    quint32 registerRawForBitField(quint16 address) const;
    bool setBitFieldData(const QModelIndex &index, VarTreeNode *node, const QVariant &value,
                         int role, int kind);
    bool setRegisterData(const QModelIndex &index, VarTreeNode *node, const QVariant &value,
                         int role, int kind);
    // The register node above a record's bit fields, when they hang below one.
    static VarTreeNode *registerNodeOf(const RegisterRecord &record);
    // The value cells of a record's bit fields.
    QList<QModelIndex> bitFieldCells(const RegisterRecord &record) const;
    void emitRuns(QList<QModelIndex> indexes);
    void invalidateLookups();
    void buildAddressLookup() const;

    std::unique_ptr<VarTreeNode> rootNode;
    int kindValue = OfflineKind;
    QHash<quint16, SaveStatus> saveStatus;
    RegisterRecordTable recordMap;
    // First register node of each address in pre-order; the structure is fixed after loading.
    mutable QHash<quint16, VarTreeNode *> addressLookup;
    mutable bool addressLookupValid = false;
};
