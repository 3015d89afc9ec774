/* Another program for drops: a small window at the given position whose area drags the given
 * URIs as text/uri-list, like a file manager. Prints "ready" once shown and ends after the drag. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>

static char **uris;

static void on_get(GtkWidget *w, GdkDragContext *c, GtkSelectionData *d, guint info, guint t, gpointer u) {
  gtk_selection_data_set_uris(d, uris);
}

static void on_end(GtkWidget *w, GdkDragContext *c, gpointer u) { gtk_main_quit(); }

static gboolean on_mapped(GtkWidget *w, GdkEvent *e, gpointer u) {
  printf("ready\n");
  fflush(stdout);
  return FALSE;
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  if (argc < 4) return 2;
  uris = argv + 3;
  GtkWidget *win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), "drag source");
  gtk_window_set_default_size(GTK_WINDOW(win), 120, 120);
  gtk_window_move(GTK_WINDOW(win), atoi(argv[1]), atoi(argv[2]));
  GtkWidget *box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(win), box);
  GtkTargetList *list = gtk_target_list_new(NULL, 0);
  gtk_target_list_add_uri_targets(list, 0);
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, NULL, 0, GDK_ACTION_COPY | GDK_ACTION_LINK);
  gtk_drag_source_set_target_list(box, list);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_get), NULL);
  g_signal_connect(box, "drag-end", G_CALLBACK(on_end), NULL);
  g_signal_connect(win, "map-event", G_CALLBACK(on_mapped), NULL);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}
