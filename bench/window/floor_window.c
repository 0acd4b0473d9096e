/* The floor the whole app is measured against: a bare GTK 3 window with one WebKitGTK view
 * showing a one-line page, every WebKit setting at its default. Runs until it is killed.
 * With --typing the page is a text field instead, for what typing costs. */
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char PAGE[] =
    "<!doctype html><html><body style=\"margin:0;background:#2e6b57;color:#fff;font:16px sans-serif\">"
    "<p style=\"margin:0;padding:12px\">A one-line page.</p></body></html>";

static const char TYPING_PAGE[] =
    "<!doctype html><html><body style=\"margin:0;background:#2e6b57\">"
    "<textarea style=\"margin:12px;width:360px;height:120px\"></textarea></body></html>";

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const int typing = argc > 1 && strcmp(argv[1], "--typing") == 0;
  GtkWidget* view = webkit_web_view_new();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 420, 680);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), typing ? TYPING_PAGE : PAGE, "about:blank");
  gtk_main();
  return 0;
}
