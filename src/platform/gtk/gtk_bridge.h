// Internal to the GTK backend: the invoke bridge between pages and the
// command dispatcher.
#pragma once

#include <webkit2/webkit2.h>

namespace velmorin::gtk {

class GtkApp;
class GtkWindows;

// Adds the page object and its message port to a web view's content manager.
void install_bridge(GtkApp& app, GtkWindows& windows, WebKitUserContentManager* content);

}  // namespace velmorin::gtk
