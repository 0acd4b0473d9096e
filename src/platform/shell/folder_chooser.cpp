/*
 * Makes choosing a folder a blocking call. The function returned for the native dialog queues it
 * on the main context and waits on a future, which the dialog's response fulfils. One
 * heap-allocated request carries the promise and the dialog through the GLib callbacks as a raw
 * pointer. The fixed variant returns its stored path and touches no GTK.
 */
#include "platform/shell/folder_chooser.hpp"

#include <gtk/gtk.h>

#include <future>
#include <memory>

namespace glimmerton {

namespace {

using Answer = Result<std::optional<std::string>>;

struct Request {
  std::promise<Answer> answer;
  GtkFileChooserNative* dialog = nullptr;
};

// The app's window, so the chooser opens above it (it is kept above other windows).
GtkWindow* app_window() {
  GList* windows = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* item = windows; item != nullptr && found == nullptr; item = item->next) {
    auto* window = GTK_WINDOW(item->data);
    if (gtk_widget_get_visible(GTK_WIDGET(window)) && gtk_window_get_window_type(window) == GTK_WINDOW_TOPLEVEL)
      found = window;
  }
  // The list is ours to free, but its windows carry no reference for us, so they are not released.
  g_list_free(windows);
  return found;
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Takes back the ownership given up when the dialog was queued, so the request is freed once the
  // answer is set.
  std::unique_ptr<Request> request(static_cast<Request*>(data));
  // Stays empty for every response but accept: a cancel is a successful answer without a path.
  std::optional<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    if (name != nullptr) chosen = std::string(name);
    g_free(name);
  }
  request->answer.set_value(std::move(chosen));
  g_object_unref(request->dialog);
}

gboolean show_dialog(gpointer data) {
  auto* request = static_cast<Request*>(data);
  request->dialog = gtk_file_chooser_native_new("Choose a project folder", app_window(),
                                                GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Choose", "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(request->dialog), TRUE);
  g_signal_connect(request->dialog, "response", G_CALLBACK(on_response), request);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(request->dialog));
  return G_SOURCE_REMOVE;
}

}  // namespace

FolderChooser native_folder_chooser() {
  return []() -> Answer {
    auto request = std::make_unique<Request>();
    auto answer = request->answer.get_future();
    // Owned by the dialog's response from here on.
    g_main_context_invoke(nullptr, show_dialog, request.release());
    // Must not run on the main thread: waiting here would stop the loop that delivers the
    // response.
    return answer.get();
  };
}

FolderChooser fixed_folder_chooser(std::optional<std::string> path) {
  return [path = std::move(path)]() -> Answer { return path; };
}

}  // namespace glimmerton
