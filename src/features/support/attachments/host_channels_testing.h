#pragma once
// Tests only: the host's side of the channels the attachment flows call, as the launcher sets
// them up: the launcher's clipboard channel and the engine's file-chooser plug-in on a view
// in a real window, over one messenger whose application side the code under test is given.
// Build it on a test::PrivateDisplay: the chooser takes the keyboard focus and the clipboard
// belongs to the X server. The executable compiles src/launcher/clipboard_channel.cpp.
//
//   test::PrivateDisplay display;
//   test::HostChannels host;
//   auto picking = pickSupportFile(&host.app(), "Attach a file");
//   GtkWidget* dialog = host.waitForChooser("Attach a file");
//   test::typeIntoChooser(dialog, "/tmp/shot.png");

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <memory>
#include <string>

#include "engine/engine_internal.h"
#include "engine/plugins.h"
#include "launcher/clipboard_channel.h"
#include "support/gtk_test.h"
#include "support/x_input.h"

namespace qv::test {

class HostChannels {
 public:
  HostChannels() : window_(480, 900, "qv-host-channels") {
    messenger_ = engine::newBinaryMessenger();
    pair_ = engine::messengerPairOf(messenger_);
    clipboard_ = clipboard_channel_new(messenger_);
    view_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    window_.setChild(view_);
    window_.showAndWait();
    QvPluginRegistrar* registrar = engine::newPluginRegistrar(view_, messenger_);
    qv_file_chooser_plugin_register_with_registrar(registrar);
    g_object_unref(registrar);
  }
  ~HostChannels() {
    g_object_unref(clipboard_);
    g_object_unref(messenger_);
  }
  HostChannels(const HostChannels&) = delete;
  HostChannels& operator=(const HostChannels&) = delete;

  engine::BinaryMessenger& app() { return pair_->app(); }
  GtkWindow* window() { return window_.window(); }

  // The file chooser dialog titled `title` once it is shown, else null.
  GtkWidget* waitForChooser(const std::string& title, std::chrono::milliseconds within = std::chrono::seconds(60)) {
    GtkWidget* found = nullptr;
    pumpUntil(
        [&] {
          GList* all = gtk_window_list_toplevels();
          for (GList* l = all; l; l = l->next) {
            auto* w = GTK_WIDGET(l->data);
            if (GTK_IS_FILE_CHOOSER_DIALOG(w) && gtk_widget_get_mapped(w) &&
                title == (gtk_window_get_title(GTK_WINDOW(w)) ? gtk_window_get_title(GTK_WINDOW(w)) : ""))
              found = w;
          }
          g_list_free(all);
          return found != nullptr;
        },
        within);
    // Keys go only to a window the server has made viewable and drawn.
    if (found && !waitForFrame(found, within)) return nullptr;
    return found;
  }

 private:
  TestWindow window_;
  QvBinaryMessenger* messenger_ = nullptr;
  std::shared_ptr<engine::MessengerPair> pair_;
  QvMethodChannel* clipboard_ = nullptr;
  GtkWidget* view_ = nullptr;
};

// Types a path into the chooser's location field and accepts it, as a person does: Ctrl+L,
// the path once the field has come up, Open once the field holds it. A loaded machine may
// take its time over each step, and a key pressed before the dialog held the focus is lost:
// Ctrl+L is pressed again then, and a path that arrived short is put in whole.
inline bool typeIntoChooser(GtkWidget* dialog, const std::string& path) {
  constexpr auto kStep = std::chrono::seconds(30);
  const auto field = [dialog]() -> GtkEntry* {
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(dialog));
    return focus && GTK_IS_ENTRY(focus) && gtk_widget_get_mapped(focus) ? GTK_ENTRY(focus) : nullptr;
  };
  const auto fail = [](const char* step) {
    ADD_FAILURE() << "the chooser did not take the path: " << step;
    return false;
  };
  bool fieldShown = false;
  for (int attempt = 0; attempt < 3 && !fieldShown; ++attempt) {
    if (!pressKeys(dialog, "ctrl+l")) return fail("Ctrl+L could not be pressed");
    fieldShown = pumpUntil([&] { return field() != nullptr; }, kStep / 3);
  }
  if (!fieldShown || !waitForFrame(dialog, kStep)) return fail("the location field never came up");
  bool typed = false;
  for (int attempt = 0; attempt < 3 && !typed; ++attempt) {
    // The chooser may set the field back to the folder it has just opened, and on a loaded
    // machine its completion may keep doing so under the keys: the path is then put in whole,
    // as a person pastes it.
    if (attempt == 0) {
      if (!typeText(dialog, path)) return fail("the path could not be typed");
    } else if (field()) {
      gtk_entry_set_text(field(), path.c_str());
      gtk_editable_set_position(GTK_EDITABLE(field()), -1);
    }
    typed = pumpUntil([&] { return field() && path == gtk_entry_get_text(field()); }, kStep / 3);
  }
  if (!typed) {
    ADD_FAILURE() << "the field holds \"" << (field() ? gtk_entry_get_text(field()) : "(no field)") << "\"";
    return fail("the field never held the path");
  }
  // A folder still loading may hand Open the row it selects (the file chosen the time before)
  // rather than the field: Open waits until the chooser itself names the typed file.
  const auto chosen = [dialog] {
    gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    std::string text = name ? name : "";
    g_free(name);
    return text;
  };
  if (!pumpUntil([&] { return chosen() == path; }, kStep)) {
    ADD_FAILURE() << "the chooser names \"" << chosen() << "\"";
    return fail("the chooser never named the typed file");
  }
  // The Open button rather than Return, which the field's completion takes; the pointer
  // first rests on it until it lights up, as a hand's does, so that the press is the button's.
  GtkWidget* open = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  if (!open || !movePointerTo(open, gtk_widget_get_allocated_width(open) / 2, gtk_widget_get_allocated_height(open) / 2))
    return fail("the pointer could not reach Open");
  if (!pumpUntil([&] { return (gtk_widget_get_state_flags(open) & GTK_STATE_FLAG_PRELIGHT) != 0; }, kStep))
    return fail("Open never lit up under the pointer");
  return clickWidget(open) || fail("Open could not be clicked");
}

}  // namespace qv::test
