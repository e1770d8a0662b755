#pragma once

#include <QString>

// Rich-text help about the supported adapters, shared by the settings dialog, the sidebar and the
// Getting Started page.
QString linkHtml(const QString &url, const QString &text);
QString supportedAdaptersHtml();
QString noInterfaceHintHtml();
