/* The neutral reference of the start-up comparison: a GTK 3 program that shows one empty
 * 1190 x 720 window and waits, started the way the compared programs are. */
#include <gtk/gtk.h>

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w), "Reference");
    gtk_window_set_default_size(GTK_WINDOW(w), 1190, 720);
    g_signal_connect(w, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_widget_show_all(w);
    gtk_main();
    return 0;
}
