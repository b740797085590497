#include "shell/log_viewer/tech_log_share.h"

#include <glib.h>
#include <gtk/gtk.h>
#include <gtkmm/widget.h>
#include <gtkmm/window.h>

#include <ctime>
#include <memory>

#include <fmt/format.h>

#include "platform/async/async.h"
#include "platform/files/files.h"
#include "platform/text/civil_time.h"

namespace qv {

std::string techLogExportFileName(std::chrono::system_clock::time_point now) {
  const auto t = text::civilTimeOf(now, text::TimeZone::local).value_or(text::CivilTime{});
  return fmt::format("quorvane-tech-log-{:04}{:02}{:02}-{:02}{:02}{:02}.log", t.year, t.month, t.day, t.hour, t.minute,
                     t.second);
}

namespace {

struct PendingSave {
  async::Completer<std::optional<std::filesystem::path>> done;
};

void onSaveResponse(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PendingSave> pending(static_cast<PendingSave*>(data));
  std::optional<std::filesystem::path> chosen;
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

async::Future<std::optional<std::filesystem::path>> chooseTechLogSavePath(Gtk::Widget& from, const std::string& title,
                                                                         const std::string& suggestedName) {
  GtkWindow* parent = nullptr;
  if (auto* top = from.get_toplevel(); top && top->get_is_toplevel()) parent = GTK_WINDOW(top->gobj());
  // GTK's own "Save" and "Cancel" labels, translated by GTK.
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
      downloads && g_file_test(downloads, G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(chooser, downloads);
  }
  gtk_file_chooser_set_current_name(chooser, suggestedName.c_str());
  auto* pending = new PendingSave();
  auto future = pending->done.future();
  g_signal_connect(dialog, "response", G_CALLBACK(onSaveResponse), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  return future;
}

void writeTechLogExport(const std::filesystem::path& path, const std::string& text) {
  files::writeFileAtomically(path, text, {.mode = 0600});
}

}  // namespace qv
