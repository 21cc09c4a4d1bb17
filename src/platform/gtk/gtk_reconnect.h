// Loads the main page again when the network returns after it failed to load
// for want of one. WebKit's own error page stays meanwhile.
#pragma once

#include <webkit2/webkit2.h>

namespace velmorin::gtk {

// Watches `view` and the system's network monitor for as long as the view
// lives. Main thread only.
void reload_when_online(WebKitWebView* view);

}  // namespace velmorin::gtk
