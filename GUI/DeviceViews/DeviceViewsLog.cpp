/*
 * Defines the views' logging category, enabled from info level upwards.
 */
#include "DeviceViewsLog.h"

Q_LOGGING_CATEGORY(lcViews, "vlm.views", QtInfoMsg)
