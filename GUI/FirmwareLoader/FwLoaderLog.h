#pragma once

#include <QLoggingCategory>

// "vlm.fwloader.can": the CAN boot transport's frame trace; "vlm.fwloader": the rest of the loader.
Q_DECLARE_LOGGING_CATEGORY(lcFwLoader)
Q_DECLARE_LOGGING_CATEGORY(lcFwLoaderCan)
