// Internal to the GTK backend: the find-in-page bar of a window, a search bar
// above its web view. The window's key handler opens it and steps through the
// matches; everything here runs on the main thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/gtk/gtk_app.h"

namespace velmorin::gtk {

class GtkFindBar {
public:
    explicit GtkFindBar(WebKitWebView* view);
    ~GtkFindBar();
    GtkFindBar(const GtkFindBar&) = delete;
    GtkFindBar& operator=(const GtkFindBar&) = delete;

    // The bar, to be packed above the web view.
    GtkWidget* widget() const { return m_bar.get(); }

    // Shows the bar with the focus in its entry, the earlier text selected
    // and searched again.
    void open();
    // Hides the bar, clears the highlight and gives the focus back to the page.
    void close();
    bool is_open() const;
    // Whether the entry holds the window's focus, so Enter and Escape are the bar's.
    bool has_focus() const;

    // Moves to the next or the previous match, wrapping around; opens the bar
    // first when it is closed.
    void next();
    void previous();

private:
    void search();
    void show_count(guint count);
    void show_found();
    void show_none();
    void clear_count();
    // The bar closed, by close(), its own close button or its entry's Escape.
    void closed();

    // The bar and the widgets whose signals come here are held until this
    // object goes, so their handlers can be disconnected even when the
    // window was destroyed first.
    GRef<WebKitWebView> m_view;
    GRef<WebKitFindController> m_finder;
    GRef<GtkWidget> m_bar;
    GRef<GtkWidget> m_entry;
    GRef<GtkWidget> m_previous;
    GRef<GtkWidget> m_next;
    GtkWidget* m_count = nullptr;
};

}  // namespace velmorin::gtk
