// How many of the toolkit's top-level windows live in the process (shown or not), kept apart from
// the tests as gdk_sync.cpp is.
#include <gtk/gtk.h>

int GtkToplevelCount() {
    GList* l = gtk_window_list_toplevels();
    int n = (int)g_list_length(l);
    g_list_free(l);
    return n;
}

// A focus-in on each shown toolkit window of the presenter's own (not a file chooser's), as the
// server sends one while it ends.
void SendFocusInToToplevels() {
    GList* l = gtk_window_list_toplevels();
    for (GList* i = l; i; i = i->next) {
        GtkWidget* w = GTK_WIDGET(i->data);
        if (GTK_IS_DIALOG(w) || !gtk_widget_get_realized(w) || !gtk_widget_get_visible(w)) continue;
        GdkEvent* e = gdk_event_new(GDK_FOCUS_CHANGE);
        e->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(w)));
        e->focus_change.send_event = FALSE;
        e->focus_change.in = TRUE;
        gtk_widget_send_focus_change(w, e);
        gdk_event_free(e);
    }
    g_list_free(l);
}
