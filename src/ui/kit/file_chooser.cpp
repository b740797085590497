/*
 * Shows GTK's native file chooser without blocking and turns its response into a future.
 * chooseDesktopFile sets the dialog up, ties a heap-allocated completer to its "response" signal
 * and returns at once. onChooserResponse later reads the path, releases the dialog and completes
 * the future.
 */
#include "ui/kit/file_chooser.h"

#include <glib.h>
#include <gtk/gtk.h>
#include <gtkmm/widget.h>
#include <gtkmm/window.h>

#include <memory>

namespace qv {

namespace {

struct PendingChoice {
  async::Completer<std::optional<std::filesystem::path>> done;
};

// Must run once per dialog: it takes back ownership of `data` and drops the reference
// gtk_file_chooser_native_new returned.
void onChooserResponse(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PendingChoice> pending(static_cast<PendingChoice*>(data));
  std::optional<std::filesystem::path> chosen;
  // Any other response, or an accepted file with no local path, leaves `chosen` empty.
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = std::filesystem::path(path);
      g_free(path);
    }
  }
  g_object_unref(dialog);
  pending->done.complete(std::move(chosen));
}

}  // namespace

async::Future<std::optional<std::filesystem::path>> chooseDesktopFile(Gtk::Widget& from, const DesktopFileChoice& choice) {
  GtkWindow* parent = nullptr;
  // get_toplevel returns the topmost ancestor even when that is no window, so the check guards the
  // cast; the dialog then has no parent.
  if (auto* top = from.get_toplevel(); top && top->get_is_toplevel()) parent = GTK_WINDOW(top->gobj());
  // GTK's own button labels, translated by GTK.
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(choice.title.c_str(), parent,
                                  choice.save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  if (choice.types) {
    // A file matching either the MIME type or the pattern is listed. The chooser takes over the
    // filter's floating reference.
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, choice.types->name.c_str());
    gtk_file_filter_add_mime_type(filter, choice.types->mimeType.c_str());
    gtk_file_filter_add_pattern(filter, choice.types->pattern.c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
  if (choice.save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
        downloads && g_file_test(downloads, G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(chooser, downloads);
    }
    gtk_file_chooser_set_current_name(chooser, choice.suggestedName.c_str());
  }
  auto* pending = new PendingChoice();
  // Taken before the dialog is shown, since the response handler deletes `pending`.
  auto future = pending->done.future();
  g_signal_connect(dialog, "response", G_CALLBACK(onChooserResponse), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  return future;
}

}  // namespace qv
