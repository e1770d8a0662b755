#pragma once

#include <QMainWindow>
#include <QPointer>

class QMenu;

// A tab page taken out of the main window's tab widget into a window of its own. Closing the
// window hands the page back through windowClosed (connect directly: the window deletes itself
// and its central widget afterwards); a page destroyed elsewhere takes its window with it.
class DetachedTabWindow : public QMainWindow
{
    Q_OBJECT

public:
    DetachedTabWindow(QWidget *content, const QString &title, QWidget *parent);
    ~DetachedTabWindow() override;

    QWidget *content() const { return contentPage; }

signals:
    void windowClosed(QWidget *content);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QPointer<QWidget> contentPage;
};

// The "Node menu" toolbar of a detached node page; nothing for a null menu.
void addNodeMenuToolBar(QMainWindow *window, QMenu *menu);
