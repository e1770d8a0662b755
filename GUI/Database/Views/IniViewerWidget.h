#pragma once

#include "IniManager.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class BackgroundLoad;
class IniTableModel;
class QLabel;
class QPushButton;
class QTableView;

// A configuration file (".ini") opened on its own, without a Reglist or a node: a table of
// label, address, value and format that checks every typed address and value and saves only
// when every row is valid.
class IniViewerWidget : public QWidget
{
    Q_OBJECT

public:
    explicit IniViewerWidget(QWidget *parent = nullptr);
    ~IniViewerWidget() override;

    // False when the file yields no entries; the reason is shown in the status line and, for a
    // file that was refused, given in error (when given).
    bool loadFile(const QString &path, QString *error = nullptr);
    enum class LoadOutcome { Loaded, Failed, Cancelled };
    // The same, read on a background thread so that a large file does not hold the window: a
    // progress dialog over dialogParent (else this widget's window) after half a second can
    // cancel it. The rows shown stay until the file has read whole; done then hears how it
    // ended (with the reason a refused file gives).
    void
    loadFileInBackground(const QString &path, QWidget *dialogParent = nullptr,
                         std::function<void(LoadOutcome outcome, const QString &error)> done = {});
    BackgroundLoad *runningLoad() const;

    QString currentPath() const { return path; }
    bool isModified() const { return modified; }

    static QString formatValue(quint32 raw, int bits, const QString &format);
    static std::optional<quint32> parseValue(const QString &text, int bits, const QString &format);

public slots:
    void onOpenFile();
    void onSaveFile();
    void onSaveFileAs();
    void onAddRow();
    void onRemoveRow();
    void onCellChanged(int row, int column);

private:
    bool validateRow(int row);
    bool validateAll();
    QList<IniManager::IniEntry> tableEntries() const;
    void setState(const QString &text, const char *state);
    void updateStatus();
    void markModified();
    bool writeTo(const QString &target);
    bool showLoaded(const QString &file, bool loaded, const QString &refused);

    QTableView *table = nullptr;
    IniTableModel *model = nullptr;
    QLabel *statusLabel = nullptr;
    QPushButton *openButton = nullptr;
    QPushButton *saveButton = nullptr;
    QPushButton *saveAsButton = nullptr;
    QPushButton *addRowButton = nullptr;
    QPushButton *removeRowButton = nullptr;
    QString path;
    bool modified = false;
    bool guard = false;
    QPointer<BackgroundLoad> backgroundLoad;
};
