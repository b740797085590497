#pragma once
// The engine as the application sees it: what its entry receives, the messenger and method
// channels it talks to the host with, and the names of the host's channels.

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "engine/binary_messenger.h"
#include "engine/channel_value.h"
#include "engine/method_channel.h"
#include "engine/method_codec.h"

namespace qv::engine {

// Handed to the application's entry; valid for as long as the view lives.
struct AppHost {
  std::vector<std::string> arguments;  // the launcher's argv[1..], or "multi_window", id, text
  std::string bundleDir;               // the folder of the executable
  std::string assetsDir;               // <bundle>/data/<asset folder>/assets
  GtkWidget* view = nullptr;           // the engine view hosting this instance
  BinaryMessenger* messenger = nullptr;  // the application's side of this instance's channels
  std::int64_t windowId = 0;           // 0 for the main window
};

// Shows root as the application's content; the window appears with its first painted frame.
void setRootWidget(AppHost& host, GtkWidget* root);

// The C-linkage symbol the engine looks up in lib/libapp.so and calls once per view.
inline constexpr const char* kAppEntrySymbol = "quorvane_app_main";
using AppEntryFunction = void (*)(AppHost* host);

// ---- The host's channels ----------------------------------------------------------------------
// Every channel speaks the standard method codec. A method a channel does not know answers
// "not implemented"; arguments of the wrong shape answer error "bad_arguments".

// The launcher's clipboard: "image" → PNG bytes of the clipboard image, or null; error
// "encode_failed" when it cannot be encoded.
inline constexpr const char* kClipboardChannel = "com.quorvane/clipboard";

// Application links ("quorvane://…"). Host side: "takePendingLinks" → list of the link strings
// not yet delivered (the command-line arguments that are links, then links opened later).
// Application side: the host calls "onLink" with the link string as soon as one arrives; when
// the application answers with anything but success the link stays pending.
inline constexpr const char* kAppLinksChannel = "com.quorvane.engine/app_links";

// Multiple windows. Host side: "createWindow" {"arguments": string} → the new window's id (int);
// it hosts a second instance of the application entered with "multi_window", the id and the
// text. "closeWindow" {"windowId": int} → bool. "windowIds" → list of ids of the open windows.
// "sendMessage" {"windowId": int, "method": string, "arguments": value} → what the target
// window's application answers to a "onWindowMessage" call on kWindowEventsChannel with
// {"fromWindowId": int, "method": string, "arguments": value}; error "no_such_window".
inline constexpr const char* kMultiWindowChannel = "com.quorvane.engine/multi_window";
inline constexpr const char* kWindowEventsChannel = "com.quorvane.engine/window_events";

// File chooser. "openFile" / "saveFile" {"title"?: string, "acceptLabel"?: string,
// "initialDirectory"?: string, "suggestedName"?: string (save only),
// "filters"?: [{"name": string, "patterns"?: [string], "mimeTypes"?: [string],
// "extensions"?: [string] (without the dot, in any case)}]} → the chosen path, or null when
// the user cancels.
inline constexpr const char* kFileChooserChannel = "com.quorvane.engine/file_chooser";

// Secure storage in the desktop keyring. "read" {"key"} → string or null; "write" {"key",
// "value"} → null; "delete" {"key"} → null. Keyring failures answer error "locked",
// "unavailable", "cancelled" or "failed" with the keyring's message.
inline constexpr const char* kSecureStorageChannel = "com.quorvane.engine/secure_storage";

// Opening URLs with the desktop's default handler. "launch" {"url": string} → bool.
inline constexpr const char* kUrlLauncherChannel = "com.quorvane.engine/url_launcher";

}  // namespace qv::engine

extern "C" {
// Defined by the application library.
void quorvane_app_main(qv::engine::AppHost* host);
}
