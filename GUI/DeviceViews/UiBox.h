#pragma once

#include "ConfigDef.h"
#include "ModelBinder.h"

#include <QFrame>
#include <QList>
#include <QModelIndex>
#include <QPointer>

#include <functional>

class ConfigItemRow;
class OnlineDatabase;
class QGraphicsOpacityEffect;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;
class VarTreeModel;
struct VarTreeNode;

// A card of a device view: a title line, a rounded body whose look comes from the style sheet, a
// content area for the concrete card's widgets, its own binder feeding register values into them,
// an optional link indicator and an anchor point that connection lines attach to. A card starts
// faded; a concrete card calls setOn(true) when it is built.
class UiBox : public QFrame
{
    Q_OBJECT

public:
    struct ConfigBindOps
    {
        std::function<QWidget *(const QString &registerNameLower, const VarTreeNode *node,
                                VarTreeModel *model, QWidget *row)>
            makeEditor;
        std::function<ModelBinder::Spec(ModelBinder::Spec spec, int index,
                                        const QString &registerName)>
            makeSpec;
    };

    static constexpr int fadeMs = 140;
    static constexpr double fadedOpacity = 0.1;
    static constexpr int pulseMs = 220;
    static constexpr int pendingWriteMs = 450;

    UiBox(const QString &title, OnlineDatabase *db, QWidget *parent = nullptr);
    ~UiBox() override;

    void setOn(bool on);
    ModelBinder *binder();
    void resetBinder();

    void setAnchorSide(int side);
    int anchorSide() const { return anchorSideValue; }
    // The anchor point in the card body's coordinates.
    QPoint anchorPoint() const;
    void setLinkStatus(int status);
    int linkStatus() const { return linkStatusValue; }
    void showLinkIndicator(bool show);

    static void fadeTo(QWidget *widget, double opacity, int ms);
    static void flashPendingWrite(QWidget *widget, int ms);

    virtual QWidget *createEditor(VarTreeNode *node, VarTreeModel *model, QWidget *parent);
    static void connectEditorWrites(QWidget *editor, VarTreeModel *model,
                                    const QModelIndex &valueIndex);
    // The node's value (as the binder's text) into an editor; held from the user's first change
    // until the edit ends, then shown.
    static void setEditorValue(QWidget *editor, const QString &text);
    // Follows the user's edits of a card editor: node values wait from the first change on,
    // Escape takes an edit back (the node's value shown again, nothing written), and the newest
    // value shows when the focus leaves without a change.
    static void trackEdits(QWidget *editor);
    // The end of an edit of any card editor (Return, focus leaving, a choice or a toggle): the
    // editor's value is written only if the user changed it; a refused write puts the node's
    // value back. write gets the editor's value and says whether the model took it.
    static void endEdit(QWidget *editor, const std::function<bool(const QVariant &)> &write);
    // Rows that show a register scaled (shown = raw x scale) and write it back unscaled. The
    // decimals an editor needs to hold every raw step of the scale, at least the row's own.
    static int scaledEditorDecimals(double scale, int decimals);
    // An integer spin box becomes a decimal one over the scaled range (the old one is deleted
    // later); any other editor is returned as it is.
    static QWidget *makeScaledEditor(QWidget *editor, double scale, int decimals);
    // A value the user changed is divided by the scale and written; a refused write puts the
    // register's value back into the editor.
    static void connectScaledEditorWrites(QWidget *editor, VarTreeModel *model,
                                          const QModelIndex &valueIndex, double scale);
    static QString registerToolTip(const VarTreeNode *node);
    static int editorWidthHint(QWidget *editor);
    static int keyColumnWidth(const QList<ConfigItemRow *> &rows, int before, int after);
    static void setKeyColumnWidth(const QList<ConfigItemRow *> &rows, int width);
    static int editorColumnWidth(const QList<ConfigItemRow *> &rows, int extra);
    static void setEditorColumnWidth(const QList<ConfigItemRow *> &rows, int width);

    void clearRows();
    void setRowWarning(const QString &cfgKey, const QString &text);

    OnlineDatabase *db = nullptr;
    // Guarded: a reloaded Reglist replaces the session's model, and the card follows it.
    QPointer<VarTreeModel> model;
    QGraphicsOpacityEffect *cardEffect = nullptr;
    QFrame *card = nullptr;
    QLabel *header = nullptr;
    QWidget *headerBar = nullptr;
    QHBoxLayout *headerLayout = nullptr;
    QWidget *content = nullptr;
    QWidget *anchorMarker = nullptr;
    QVBoxLayout *contentLayout = nullptr;
    QList<ConfigItemRow *> rows;
    QList<ConfigItemRow *> extraRows;
    QWidget *configContainer = nullptr;
    QWidget *linkGroup = nullptr;
    QLabel *linkDot = nullptr;
    QLabel *linkStatusLabel = nullptr;

signals:
    void linkBecameOk();
    void linkFailed();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

    QWidget *createPulseDot(VarTreeModel *model, const QString &registerName, QWidget *parent);
    void bindConfigGeneric(VarTreeModel *model, int index, const QList<ConfigDef> &defs,
                           const ConfigBindOps &ops, bool rebuild);

private:
    void placeAnchor();

    int anchorSideValue = 1;
    QPointer<ModelBinder> binderPtr;
    int linkStatusValue = 4;
    // Hidden after having been shown (another tab in front, a minimised window): values are not
    // pushed into widgets no one sees until the card shows again.
    bool hiddenFromView = false;
};

// Sets a bool dynamic property for ms milliseconds, re-polishing the widget on and off.
void flashProperty(QWidget *widget, const char *name, int ms);
// Enum texts (trimmed, lower case) that make a two-entry enum an enable switch.
bool isEnableWord(const QString &text);
bool isDisableWord(const QString &text);
// Style unpolish and polish, then update: a dynamic property the style sheet reads has changed.
void repolishWidget(QWidget *widget);
