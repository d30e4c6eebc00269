// The browser the main window and the report windows use.
#pragma once

#include "platform/browser/webview.h"

using AppWebView = platform::browser::WebView;
