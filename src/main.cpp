// The program entry: the update probe first, then the shell on the desktop.
#include "lib.h"
#include "platform/gtk/gtk_platform.h"

int main() {
    // The probe must end before any thread, window or file exists.
    if (velmorin::update_probe_requested()) return 0;
    velmorin::gtk::GtkPlatform platform;
    return velmorin::run_shell(platform);
}
