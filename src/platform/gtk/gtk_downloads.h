// Internal to the GTK backend: the files that pages offer, saved in the
// user's download folder.
//
// WebKit writes each download to a hidden partial file of its own in that
// folder; once it has finished, the file takes the first free name of the
// cleaned suggestion ("name.ext", "name (1).ext", …) without ever replacing
// a file, and a failed or cancelled download leaves nothing behind. A
// download that takes longer than a second shows its progress in one desktop
// notification, which its outcome then replaces; clicking "download complete"
// shows the file in the file manager.
//
// Threads: everything here runs on the main thread, apart from the calls to
// the notification server, which wait on the bus on a worker and post their
// answer back.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "result.h"

namespace velmorin::gtk {

class GtkApp;

// Handles every download of the context from now on, for as long as the
// context lives.
void attach_downloads(WebKitWebContext* context, GtkApp& app);

// The folder downloads are saved in, created if missing: the user's XDG
// download folder, or $HOME/Downloads when there is none or it names the
// home folder itself.
Result<std::string> download_folder();

}  // namespace velmorin::gtk
