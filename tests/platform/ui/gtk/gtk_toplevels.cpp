// How many of the toolkit's top-level windows live in the process (shown or not), kept apart from
// the tests as gdk_sync.cpp is.
#include <gtk/gtk.h>

int GtkToplevelCount() {
    GList* l = gtk_window_list_toplevels();
    int n = (int)g_list_length(l);
    g_list_free(l);
    return n;
}
