#pragma once

#include "CustomMessage.h"
#include "CustomMessageList.h"
#include "Message.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>

#include <array>
#include <functional>

class BackgroundLoad;
class CustomMessageListModel;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class SerialBusSettings;

// Composes one node message field by field, sends it on the interface and shows the addressed
// node's answer. Composed messages can be kept under a name and exchanged with tab-separated
// files. Closing the dialog only hides it; the interface hub owns its lifetime.
class CustomMessages : public QDialog
{
    Q_OBJECT

public:
    struct CommandEntry
    {
        const char *label;
        quint8 command;
    };
    // The Command box, in order; a kept message refers to it by position.
    static const std::array<CommandEntry, 6> commandEntries;
    // A file with more lines, or with a longer line, is refused: a message's fields are short,
    // and the list of this many messages is put in place within a tenth of a second.
    static constexpr qsizetype maxFileLines = 1000000;
    static constexpr int maxLineLength = 10000;
    // Lines passed over are logged up to this many, then counted.
    static constexpr int maxLoggedSkips = 1000;

    CustomMessages(const QString &interfaceId, const QString &displayName,
                   QWidget *parent = nullptr);
    ~CustomMessages() override;

    Message buildMessage() const;

    // "Read from file" and "Save to file": ask for a file, then read or write it.
    void loadFile();
    void saveFile();
    // The same without the dialogs, for a path chosen elsewhere. Writing replaces the file.
    // Reading happens on a background thread, with a progress dialog after half a second that
    // can cancel it (the list stays as it was); the messages join the list and the status and
    // log lines appear once the whole file is read. A newer read supersedes one still running.
    void loadFromFile(const QString &path);
    void saveToFile(const QString &path);
    BackgroundLoad *runningLoad() const;

    const CustomMessageList &savedMessages() const { return messages; }
    // The interface's own address as it is now: the user may change it while the window is open.
    quint8 ownAddress() const;
    bool isCanInterface() const { return isCan; }

signals:
    void sendFrame(Message msg);

public slots:
    void onSend();
    void onReply(Message msg);
    // The outcome of a write this window sent: a failure is said in the window's status line.
    void onWriteFinalized(uchar nodeId, uchar reg, bool ok);
    bool onSaveMessage();
    void onLoadMessage(int index);
    void updateCanId();
    void syncFromCanId();
    void updatePayload();
    void updateFrameFormat();

protected:
    // Closed or hidden by the hub, the window ends the read it started, with its progress dialog.
    void hideEvent(QHideEvent *event) override;

private:
    void buildUi();
    // Runs change on the kept messages with the "Message list" box told of it, its choice back
    // at the first row.
    void changeMessages(const std::function<void()> &change);
    void setStatus(const QString &text);
    int canFrameFormat() const;
    int dataSize() const;
    quint32 dataValue() const;
    quint8 selectedCommand() const;
    CustomMessage formMessage() const;

    QString interfaceId;
    QString displayName;
    QPointer<SerialBusSettings> settings;
    bool isCan = false;
    quint8 lastSentReg = 0;
    // Writes sent from this window whose outcome has not arrived, as (node, register).
    QList<QPair<quint8, quint8>> writesInFlight;
    CustomMessageList messages;
    // Counts the changes of messages: a file read against an older list merges into it.
    quint64 messagesRevision = 0;
    CustomMessageListModel *messageListModel = nullptr;
    QPointer<BackgroundLoad> fileLoad;

    QComboBox *messageListBox = nullptr;
    QLineEdit *nameEdit = nullptr;
    QComboBox *nodeBaseBox = nullptr;
    QSpinBox *nodeSpin = nullptr;
    QComboBox *regBaseBox = nullptr;
    QSpinBox *regSpin = nullptr;
    QComboBox *sizeBox = nullptr;
    QComboBox *commandBox = nullptr;
    QLineEdit *dataEdit = nullptr;
    QLineEdit *canIdEdit = nullptr;
    QPushButton *sendButton = nullptr;
    QSpinBox *prioritySpin = nullptr;
    QLabel *messageIdLabel = nullptr;
    QSpinBox *messageIdSpin = nullptr;
    QCheckBox *extendedBox = nullptr;
    std::array<QLineEdit *, 6> payloadCells{};
    std::array<QLineEdit *, 6> replyCells{};
    QLabel *statusLabel = nullptr;
};
