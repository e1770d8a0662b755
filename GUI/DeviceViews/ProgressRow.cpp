/*
 * Builds a small two-line widget: caption at the left and value text at the right, over a thin
 * bar. It only creates and lays out the parts; callers fill them through the accessors.
 */
#include "ProgressRow.h"

#include "LevelBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

ProgressRow::ProgressRow(const QString &caption, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto *header = new QWidget(this);
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    headerLayout->setSpacing(6);
    key = new QLabel(caption, header);
    key->setObjectName(QStringLiteral("KeyLabel"));
    // Plain text, so characters such as < in a caption are shown as they are.
    key->setTextFormat(Qt::PlainText);
    value = new QLabel(header);
    value->setObjectName(QStringLiteral("ValueLabel"));
    value->setTextFormat(Qt::PlainText);
    value->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    headerLayout->addWidget(key);
    headerLayout->addStretch(1);
    headerLayout->addWidget(value);
    levelBar = new LevelBar(this);
    levelBar->setTextVisible(false);
    // The bar works in whole steps from 0 to 100, so callers scale their values to that range.
    levelBar->setRange(0, 100);
    levelBar->setValue(0);
    levelBar->setFixedHeight(10);
    levelBar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    layout->addWidget(header);
    layout->addWidget(levelBar);
}
