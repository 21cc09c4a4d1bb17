#include "platform/gtk/gtk_find_bar.h"

#include <string>
#include <string_view>

#include "words.h"

namespace velmorin::gtk {

namespace {

// Matches are found whatever their case, and stepping past the last one
// starts over at the first.
constexpr guint32 kFindOptions =
    WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;

// Counting stops here: a page with more shows "1000+".
constexpr guint kMaxMatches = 1000;

// Takes the floating reference of a new widget, so the holder owns one.
GRef<GtkWidget> own(GtkWidget* widget) {
    return GRef<GtkWidget>(GTK_WIDGET(g_object_ref_sink(widget)));
}

GRef<GtkWidget> step_button(const char* icon, std::string_view tooltip) {
    auto button = own(gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON));
    gtk_widget_set_tooltip_text(button.get(), std::string(tooltip).c_str());
    // A click leaves the focus in the entry, where Enter and Escape work.
    gtk_widget_set_focus_on_click(button.get(), FALSE);
    return button;
}

}  // namespace

GtkFindBar::GtkFindBar(WebKitWebView* view)
    : m_view(WEBKIT_WEB_VIEW(g_object_ref(view))),
      m_finder(WEBKIT_FIND_CONTROLLER(g_object_ref(webkit_web_view_get_find_controller(view)))),
      m_bar(own(gtk_search_bar_new())),
      m_entry(own(gtk_search_entry_new())),
      m_previous(step_button("go-up-symbolic", word("find.previous"))),
      m_next(step_button("go-down-symbolic", word("find.next"))) {
    gtk_entry_set_placeholder_text(GTK_ENTRY(m_entry.get()),
                                   std::string(word("find.placeholder")).c_str());
    // The hidden bar still counts towards the window's smallest width, which
    // must stay the window's own: the entry asks for little and would like 30
    // characters.
    gtk_entry_set_width_chars(GTK_ENTRY(m_entry.get()), 10);
    gtk_entry_set_max_width_chars(GTK_ENTRY(m_entry.get()), 30);

    // Entry and arrows joined as one control, the count beside them, as
    // GNOME applications lay out their search bars.
    GtkWidget* linked = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_style_context_add_class(gtk_widget_get_style_context(linked), GTK_STYLE_CLASS_LINKED);
    gtk_box_pack_start(GTK_BOX(linked), m_entry.get(), TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(linked), m_previous.get(), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(linked), m_next.get(), FALSE, FALSE, 0);

    m_count = gtk_label_new(nullptr);
    gtk_style_context_add_class(gtk_widget_get_style_context(m_count), GTK_STYLE_CLASS_DIM_LABEL);
    // Room for "1000+ matches" keeps the entry from moving as the count
    // changes; the clip around it lets a narrow window cut that room short.
    gtk_label_set_width_chars(GTK_LABEL(m_count), 16);
    gtk_label_set_xalign(GTK_LABEL(m_count), 0.0f);
    GtkWidget* clip = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(clip), GTK_POLICY_EXTERNAL,
                                   GTK_POLICY_NEVER);
    gtk_scrolled_window_set_propagate_natural_width(GTK_SCROLLED_WINDOW(clip), TRUE);
    gtk_container_add(GTK_CONTAINER(clip), m_count);

    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_box_pack_start(GTK_BOX(row), linked, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), clip, FALSE, FALSE, 0);
    gtk_widget_show_all(row);

    gtk_container_add(GTK_CONTAINER(m_bar.get()), row);
    gtk_search_bar_connect_entry(GTK_SEARCH_BAR(m_bar.get()), GTK_ENTRY(m_entry.get()));
    gtk_search_bar_set_show_close_button(GTK_SEARCH_BAR(m_bar.get()), TRUE);
    gtk_widget_show(m_bar.get());

    g_signal_connect(m_entry.get(), "search-changed",
                     G_CALLBACK(+[](GtkSearchEntry*, gpointer data) {
                         static_cast<GtkFindBar*>(data)->search();
                     }),
                     this);
    g_signal_connect(m_previous.get(), "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                         static_cast<GtkFindBar*>(data)->previous();
                     }),
                     this);
    g_signal_connect(m_next.get(), "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                         static_cast<GtkFindBar*>(data)->next();
                     }),
                     this);
    g_signal_connect(m_bar.get(), "notify::search-mode-enabled",
                     G_CALLBACK(+[](GObject* bar, GParamSpec*, gpointer data) {
                         if (!gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(bar)))
                             static_cast<GtkFindBar*>(data)->closed();
                     }),
                     this);

    // The count comes from counting alone: "found-text" after a step to the
    // next match reports that one match, not all of them.
    g_signal_connect(m_finder.get(), "found-text",
                     G_CALLBACK(+[](WebKitFindController*, guint, gpointer data) {
                         static_cast<GtkFindBar*>(data)->show_found();
                     }),
                     this);
    g_signal_connect(m_finder.get(), "counted-matches",
                     G_CALLBACK(+[](WebKitFindController*, guint count, gpointer data) {
                         static_cast<GtkFindBar*>(data)->show_count(count);
                     }),
                     this);
    g_signal_connect(m_finder.get(), "failed-to-find-text",
                     G_CALLBACK(+[](WebKitFindController*, gpointer data) {
                         static_cast<GtkFindBar*>(data)->show_none();
                     }),
                     this);
}

GtkFindBar::~GtkFindBar() {
    for (gpointer object :
         {static_cast<gpointer>(m_finder.get()), static_cast<gpointer>(m_bar.get()),
          static_cast<gpointer>(m_entry.get()), static_cast<gpointer>(m_previous.get()),
          static_cast<gpointer>(m_next.get())})
        g_signal_handlers_disconnect_by_data(object, this);
}

void GtkFindBar::open() {
    gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(m_bar.get()), TRUE);
    // Focusing an entry selects its text, so typing replaces the last search.
    gtk_widget_grab_focus(m_entry.get());
    search();
}

void GtkFindBar::close() {
    gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(m_bar.get()), FALSE);
}

bool GtkFindBar::is_open() const {
    return gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(m_bar.get()));
}

bool GtkFindBar::has_focus() const {
    return gtk_widget_is_focus(m_entry.get());
}

void GtkFindBar::next() {
    if (!is_open()) return open();
    const char* text = gtk_entry_get_text(GTK_ENTRY(m_entry.get()));
    const char* searched = webkit_find_controller_get_search_text(m_finder.get());
    // The entry waits a moment before it reports typing; Enter right after
    // typing searches what is there now.
    if (!searched || g_strcmp0(text, searched) != 0) return search();
    webkit_find_controller_search_next(m_finder.get());
}

void GtkFindBar::previous() {
    if (!is_open()) return open();
    const char* text = gtk_entry_get_text(GTK_ENTRY(m_entry.get()));
    const char* searched = webkit_find_controller_get_search_text(m_finder.get());
    if (!searched || g_strcmp0(text, searched) != 0) return search();
    webkit_find_controller_search_previous(m_finder.get());
}

void GtkFindBar::search() {
    const char* text = gtk_entry_get_text(GTK_ENTRY(m_entry.get()));
    if (!text || !*text) {
        webkit_find_controller_search_finish(m_finder.get());
        clear_count();
        return;
    }
    webkit_find_controller_search(m_finder.get(), text, kFindOptions, kMaxMatches);
    webkit_find_controller_count_matches(m_finder.get(), text, kFindOptions, kMaxMatches);
}

void GtkFindBar::show_count(guint count) {
    // A count for a search the user has since cleared.
    const char* typed = gtk_entry_get_text(GTK_ENTRY(m_entry.get()));
    if (!typed || !*typed) return;
    if (count == 0) return show_none();
    gtk_style_context_remove_class(gtk_widget_get_style_context(m_entry.get()),
                                   GTK_STYLE_CLASS_ERROR);
    // WebKit reports G_MAXUINT when the page holds more than it was asked to count.
    std::string shown =
        count > kMaxMatches ? std::to_string(kMaxMatches) + "+" : std::to_string(count);
    std::string text = fill(word(find_matches_key(count > kMaxMatches ? kMaxMatches : count)),
                            {{"{count}", shown}});
    gtk_label_set_text(GTK_LABEL(m_count), text.c_str());
}

void GtkFindBar::show_found() {
    gtk_style_context_remove_class(gtk_widget_get_style_context(m_entry.get()),
                                   GTK_STYLE_CLASS_ERROR);
}

void GtkFindBar::show_none() {
    const char* typed = gtk_entry_get_text(GTK_ENTRY(m_entry.get()));
    if (!typed || !*typed) return;
    gtk_style_context_add_class(gtk_widget_get_style_context(m_entry.get()), GTK_STYLE_CLASS_ERROR);
    std::string text = fill(word(find_matches_key(0)), {{"{count}", "0"}});
    gtk_label_set_text(GTK_LABEL(m_count), text.c_str());
}

void GtkFindBar::clear_count() {
    gtk_style_context_remove_class(gtk_widget_get_style_context(m_entry.get()),
                                   GTK_STYLE_CLASS_ERROR);
    gtk_label_set_text(GTK_LABEL(m_count), "");
}

void GtkFindBar::closed() {
    webkit_find_controller_search_finish(m_finder.get());
    clear_count();
    gtk_widget_grab_focus(GTK_WIDGET(m_view.get()));
}

}  // namespace velmorin::gtk
