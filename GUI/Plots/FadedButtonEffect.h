#pragma once

#include <QGraphicsOpacityEffect>
#include <QPixmap>
#include <QTransform>

class QAbstractButton;

// An opacity effect for a small button laid over a live plot: the plot below repaints many times a
// second and takes the button along each time, so the button's own picture is kept and only blended
// again, until the button looks different (any event it gets, or a change of its icon, text, size
// or state) or is painted elsewhere. It draws the same pixels as QGraphicsOpacityEffect.
class FadedButtonEffect : public QGraphicsOpacityEffect
{
    Q_OBJECT

public:
    explicit FadedButtonEffect(QAbstractButton *button);

    // How many times the button was rendered for the effect.
    int renderCount() const { return renders; }

protected:
    void draw(QPainter *painter) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Look
    {
        qint64 icon = 0;
        QSize iconSize;
        QSize size;
        QString text;
        bool down = false;
        bool checked = false;
        bool hovered = false;
        bool focused = false;
        bool enabled = false;
        bool active = false;
        qint64 palette = 0;
        QString font;
        const void *style = nullptr;
        bool operator==(const Look &) const = default;
    };
    Look lookNow() const;

    QAbstractButton *button = nullptr;
    QPixmap picture;
    QPoint pictureOffset;
    QTransform pictureTransform;
    qreal pictureRatio = 0;
    Look pictureLook;
    int renders = 0;
};
