// Internal to the GTK backend: the invoke bridge between pages and the
// command dispatcher. The page side lives in the web process extension
// (extension/web_extension.cpp); this is the UI process side.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace velmorin::gtk {

class GtkApp;

// Points the context's web processes at the extension that gives pages the
// bridge. Without it (not found next to the program), pages have no bridge;
// that is reported on stderr once.
void enable_bridge(WebKitWebContext* context);

// Answers the bridge's calls that arrive on a window's web view, the calls
// of that view's own top-level document, as calls of the window labelled so.
void connect_bridge(GtkApp& app, const std::string& label, WebKitWebView* view);

// The origin reported for a calling document's address: "scheme://host[:port]"
// for http and https; a blob: address as it is, whose inner address carries
// the origin (WebKit's own origin of a blob: address reads "blob://"); "null"
// for every other document, as for an opaque origin.
std::string document_origin(const char* uri);

}  // namespace velmorin::gtk
