#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTextBrowser;

// The user manual: one window at a time, with a fixed list of sections, Back and Forward, a
// search that highlights and counts every match, and a text size kept in the settings.
class ManualDialog : public QDialog
{
    Q_OBJECT

public:
    // Brings the one manual window up; opens it at the anchor when one is given.
    static void openUserManual(QWidget *parent, const QString &anchor);
    // The open manual window, or null.
    static ManualDialog *instance();

    void openAnchor(const QString &anchor);
    void findNext(bool backward);
    void updateHighlights();
    void syncNavigation(const QString &anchor);
    void setTextSize(int pixels);

    int textSize() const { return textSizePx; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit ManualDialog(QWidget *parent);
    void onSearchTextChanged();

    QListWidget *nav = nullptr;
    QTextBrowser *browser = nullptr;
    QPushButton *backButton = nullptr;
    QPushButton *forwardButton = nullptr;
    QLineEdit *search = nullptr;
    QLabel *matchLabel = nullptr;
    int textSizePx = 0;
};
