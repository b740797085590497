// Open and save dialogs through the desktop's native file chooser.
#include "engine/plugin_support.h"
#include "engine/plugins.h"

namespace qv::engine {
namespace {

// "*.jpg" as "*.[jJ][pP][gG]": GTK 3 compares patterns case by case, and "SHOT.JPG" is a JPEG
// too.
std::string anyCasePattern(const std::string& extension) {
  std::string pattern = "*.";
  for (const char c : extension) {
    const char lower = static_cast<char>(g_ascii_tolower(c));
    const char upper = static_cast<char>(g_ascii_toupper(c));
    // Characters without case stand for themselves, so "mp4" becomes "*.[mM][pP]4". Conversion is
    // ASCII only, which leaves the bytes of multi-byte UTF-8 characters untouched.
    if (lower == upper) {
      // A glob character in an extension is put in brackets so that it matches literally: "a*"
      // becomes "*.[aA][*]".
      if (c == '*' || c == '?' || c == '[' || c == ']') pattern += '[' + std::string(1, c) + ']';
      else pattern += c;
    } else {
      pattern += '[' + std::string(1, lower) + std::string(1, upper) + ']';
    }
  }
  return pattern;
}

// Carries the caller's result from handle, which returns while the dialog is still open, to
// onResponse, which answers it and deletes this object.
struct PendingChoice {
  MethodResult result;
};

void onResponse(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<PendingChoice*>(data);
  // Stays null unless a file was accepted, so the caller sees a cancelled dialog as a successful
  // null answer. A choice without a local path also gives null.
  ChannelValue answer;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (g_autofree char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) answer = std::string(path);
  }
  pending->result.success(std::move(answer));
  delete pending;
  // Drops the reference that gtk_file_chooser_native_new returned in handle; nothing else in this
  // plug-in releases it.
  g_object_unref(dialog);
}

// Turns "openFile" and "saveFile" calls into native dialogs. A call is not answered when the
// dialog is shown but in onResponse, so several calls may be waiting at once, each with its own
// dialog and PendingChoice.
class FileChooserPlugin {
 public:
  FileChooserPlugin(QvPluginRegistrar* registrar, GtkWidget* view) : channel_(registrar, kFileChooserChannel) {
    viewRef_ = view;
    // GObject sets viewRef_ to null when the view goes away. It remembers the address of this
    // member, so the plug-in must stay where it was allocated.
    g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&viewRef_));
    channel_.channel->setMethodCallHandler(
        [this](const MethodCall& call, MethodResult result) { handle(call, std::move(result)); });
  }
  ~FileChooserPlugin() {
    // A null viewRef_ means the view has already cleared the registration. Otherwise it has to be
    // removed, or GObject would later write into freed memory.
    if (viewRef_) g_object_remove_weak_pointer(G_OBJECT(viewRef_), reinterpret_cast<gpointer*>(&viewRef_));
  }

 private:
  void handle(const MethodCall& call, MethodResult result) {
    const bool open = call.method == "openFile";
    if (!open && call.method != "saveFile") return result.notImplemented();
    const ChannelValue& args = call.arguments;
    // Null arguments are allowed and give a dialog with default texts and no filters; any other
    // value that is not a map is an error.
    if (!args.isNull() && !args.is<ChannelMap>()) return result.error(kBadArguments, "arguments must be a map");
    const std::string* title = stringArgument(args, "title");
    const std::string* accept = stringArgument(args, "acceptLabel");
    // The title and accept label fall back to texts that fit the action. The underscore in a label
    // marks the letter used as its keyboard mnemonic.
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title ? title->c_str() : (open ? "Open File" : "Save File"), toplevelOf(viewRef_),
        open ? GTK_FILE_CHOOSER_ACTION_OPEN : GTK_FILE_CHOOSER_ACTION_SAVE,
        accept ? accept->c_str() : (open ? "_Open" : "_Save"), "_Cancel");
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    if (const std::string* dir = stringArgument(args, "initialDirectory")) {
      gtk_file_chooser_set_current_folder(chooser, dir->c_str());
    }
    // Overwrite confirmation and a suggested name make sense only when saving; GTK accepts a
    // current name only in the save modes.
    if (!open) {
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      if (const std::string* name = stringArgument(args, "suggestedName")) {
        gtk_file_chooser_set_current_name(chooser, name->c_str());
      }
    }
    if (const ChannelValue* filters = args.find("filters"); filters && filters->is<ChannelList>()) {
      for (const auto& f : filters->as<ChannelList>()) {
        const std::string* name = stringArgument(f, "name");
        // A filter without a name is skipped rather than failing the whole call, as are list items
        // below that are empty or not strings.
        if (!name) continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, name->c_str());
        bool any = false;
        // One filter can combine all three kinds, and a file matching any of the rules is shown.
        // The first letter of the key selects how an item is added: patterns go in as given,
        // extensions through anyCasePattern.
        for (const char* key : {"patterns", "mimeTypes", "extensions"}) {
          const ChannelValue* items = f.find(key);
          if (!items || !items->is<ChannelList>()) continue;
          for (const auto& item : items->as<ChannelList>()) {
            const auto* text = item.getIf<std::string>();
            if (!text || text->empty()) continue;
            any = true;
            if (key[0] == 'p') gtk_file_filter_add_pattern(filter, text->c_str());
            if (key[0] == 'm') gtk_file_filter_add_mime_type(filter, text->c_str());
            if (key[0] == 'e') gtk_file_filter_add_pattern(filter, anyCasePattern(*text).c_str());
          }
        }
        if (!any) {
          // A new filter has a floating reference that nobody owns yet. Sinking it makes it ours,
          // and the unref then frees it. A filter without rules would match no file, so it is not
          // offered.
          g_object_ref_sink(filter);
          g_object_unref(filter);
          continue;
        }
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
      }
    }
    // Ownership of the result passes to the signal handler here. It is connected before the dialog
    // is shown, so no response can be missed.
    g_signal_connect(dialog, "response", G_CALLBACK(onResponse), new PendingChoice{std::move(result)});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  }

  PluginChannel channel_;
  GtkWidget* viewRef_ = nullptr;
};

}  // namespace
}  // namespace qv::engine

void qv_file_chooser_plugin_register_with_registrar(QvPluginRegistrar* registrar) {
  GtkWidget* view = qv_plugin_registrar_get_view(registrar);
  g_return_if_fail(GTK_IS_WIDGET(view));
  qv::engine::attachToView(view, "qv-file-chooser-plugin",
                           std::make_unique<qv::engine::FileChooserPlugin>(registrar, view));
}
