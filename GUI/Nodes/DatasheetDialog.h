#pragma once

#include "GatewayListing.h"

#include <QDialog>
#include <QList>
#include <QString>

#include <string>

class QLabel;
class QListWidget;
class QPushButton;

// What a datasheet search on the server found.
struct SearchResult
{
    QString error;         // empty on success
    bool notFound = false; // the hardware ID's list does not exist on the server
    QList<GatewayListing::Entry> entries;
};

struct DownloadResult
{
    QString error; // empty on success
};

// Both block; background threads only.
SearchResult search(const QString &listName, quint16 hwId, quint8 revision,
                    const std::string &accessToken);
DownloadResult download(const QString &listName, const GatewayListing::Entry &entry,
                        const QString &targetPath, const std::string &accessToken);
// A datasheet of the hardware: "VLM-" with four digits of ID and two of revision, then "-".
bool datasheetNameMatches(const QString &fileName, quint16 hwId, quint8 revision);

// The datasheets of a node's hardware on the maker's server: searched in the background when the
// dialog opens, the chosen one downloaded to a file the user picks.
class DatasheetDialog : public QDialog
{
    Q_OBJECT

public:
    static constexpr int maxFolders = 200;
    static constexpr int maxDepth = 8;

    DatasheetDialog(quint16 hwId, quint8 revision, QWidget *parent = nullptr);

    void startSearch();
    void onDownload();
    void updateButtons();

    QString listName;
    QList<GatewayListing::Entry> results;
    bool busy = false;

    static QString hardwareText(quint16 hwId, quint8 revision);

private:
    struct DownloadContext
    {
        QString name;
        QString path;
        QString target;
        QString labelBefore;
    };

    void onSearchFinished(const SearchResult &result);
    void onDownloadFinished(const DownloadResult &result, const DownloadContext &context);

    quint16 hwId = 0;
    quint8 revision = 0;
    QLabel *label = nullptr;
    QListWidget *list = nullptr;
    QPushButton *downloadButton = nullptr;
};
