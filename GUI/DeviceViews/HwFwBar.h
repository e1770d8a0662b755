#pragma once

class QWidget;
struct HwFwTexts;

// The node's hardware and firmware texts, one above the other ("HwFwBar").
QWidget *createHwFwBar(const HwFwTexts &texts, QWidget *parent);
