#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class BackgroundLoad;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QShortcut;
class QVBoxLayout;
class VarTreeModel;
class VarTreeView;

// A register tree with its toolbar: the base of the offline Reglist view, the online view of a
// node and the configuration-file view.
class DatabaseWidget : public QWidget
{
    Q_OBJECT

public:
    static constexpr int OfflineKind = 0;
    static constexpr int OnlineKind = 1;
    static constexpr int ConfigurationKind = 2;

    DatabaseWidget(int kind, const QString &reglistPath, QWidget *parent = nullptr);
    ~DatabaseWidget() override;

    virtual void buildLayout();
    // With an empty path the user is asked for the file first. Reads on the calling thread.
    virtual void loadFile(bool isJson, const QString &path);
    // The same, read on a background thread so that a large file does not hold the window, with
    // a progress dialog over dialogParent (else this widget's window) after half a second that
    // can cancel it. The list shown stays until the new one has read whole; then dbLoaded or
    // loadFailed follows, or loadCancelled when the user cancelled with no list shown.
    void loadFileInBackground(bool isJson, const QString &path, QWidget *dialogParent = nullptr);
    BackgroundLoad *runningLoad() const;
    // Called after a model was installed in an online view.
    virtual void attachModel(VarTreeModel *model);

    void setModel(VarTreeModel *model);
    void buildToolbar();
    QString configFileName() const;
    QString reglistVersionText() const;
    void generateHeaderDialog();

public slots:
    void filterTree(const QString &text);

signals:
    void dbLoaded();
    void loadFailed();
    void loadCancelled();

public:
    int kind = OfflineKind;
    QString reglistPath;
    VarTreeView *treeView = nullptr;
    QPointer<VarTreeModel> model;
    QVBoxLayout *mainLayout = nullptr;
    QHBoxLayout *toolbar = nullptr;
    // Configuration view only.
    QPushButton *saveToNodeButton = nullptr;
    QPushButton *saveButton = nullptr;
    QPushButton *saveAsButton = nullptr;
    QLabel *iniStatusLabel = nullptr;
    QLabel *warningLabel = nullptr;
    QLineEdit *searchEdit = nullptr;

protected:
    // A read of a view of its own (the configuration file), which runningLoad then names.
    void trackLoad(BackgroundLoad *load);
    // Which boxes a refused read shows: the reader's and the view's, or (a read the user did not
    // ask for) the view's alone, which names the file and the cause as well.
    enum class Refusals { ReaderAndView, ViewOnly };
    // loadFileInBackground for a file already chosen.
    void startBackgroundLoad(bool isJson, const QString &file, QWidget *dialogParent,
                             Refusals refusals);
    // True while the box of a refused read is open.
    bool showingLoadFailure() const;

private:
    void focusSearch();
    QString chooseFile(bool isJson, const QString &path);
    void cancelBackgroundLoad();
    // cause: the file and why it was refused.
    void showLoadFailure(const QString &cause);
    // Rebuilds the toolbar, then tells listeners how the read of a list ended.
    void announceLoad(bool ok);

    QPointer<BackgroundLoad> backgroundLoad;
    bool showingFailure = false;

    QShortcut *findShortcut = nullptr;
};

// The text of the source label: "HW …  |  FW …  |  Build …" for a Reglist named by a node's
// identity, otherwise the file name.
QString reglistSourceText(const QString &path);

// Asks for a file and writes the widget's Reglist as "json", "txt", "xls.html" or "md".
void exportReglist(DatabaseWidget *widget, const QString &extension);
