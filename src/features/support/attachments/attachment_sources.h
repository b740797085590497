#pragma once
// Where the files of a support message come from: the desktop's file chooser, and the image
// on the clipboard (from the launcher's clipboard channel) turned into a PNG file. A picked
// file passes the checks of its kind first: an image or video by its extension, a regular file
// opened once and measured through that descriptor (a FIFO, a device or a folder is refused
// unread), within its kind's limit. The upload then reads the file from the same descriptor.
//
//   auto picking = pickSupportFile(messenger, "Attach a file");
//   PickResult picked = co_await picking;
//   if (auto* file = std::get_if<PickedFile>(&picked)) ... upload it
//   if (auto* refused = std::get_if<AttachRefused>(&picked)) ... tell the user why

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "engine/binary_messenger.h"
#include "platform/async/future.h"
#include "platform/state/state.h"

namespace qv::files {
class ReadOnlyFile;
}

namespace qv {

inline constexpr std::size_t kMaxPendingAttachments = 5;
inline constexpr std::uint64_t kImageLimitBytes = 5'242'880;   // 5 MiB
inline constexpr std::uint64_t kVideoLimitBytes = 52'428'800;  // 50 MiB
inline constexpr std::uint64_t kMebibyte = 1'048'576;

enum class AttachmentKind { image, video };
// By the lower-cased extension with its dot: ".jpg", ".jpeg", ".png", ".gif", ".webp" are
// images, ".mp4" and ".webm" videos; anything else none.
std::optional<AttachmentKind> attachmentKindOf(const std::optional<std::string>& extension);
std::uint64_t attachmentLimitOf(AttachmentKind kind);

// A file for the next message: its path, the content type its source named ("image/png" for a
// pasted image), and the descriptor it was opened and measured through.
struct PickedFile {
  std::string path;
  std::optional<std::string> contentType;
  std::shared_ptr<const files::ReadOnlyFile> opened;
};

// Why a file was not taken; each reason has its own text for the user.
enum class AttachRefusal {
  notImageOrVideo,  // the extension is of neither kind
  tooLarge,         // above its kind's limit, `limitMb` whole mebibytes
  noImage,          // the clipboard holds neither an image nor text
  couldNotAttach,   // the chooser, the file, the conversion or the folder failed
};
struct AttachRefused {
  AttachRefusal reason;
  int limitMb = 0;
  bool operator==(const AttachRefused&) const = default;
};

// A file; nothing (cancelled, or nothing to tell); or a refusal to tell the user.
using PickResult = std::variant<std::monostate, PickedFile, AttachRefused>;

// The checks of a chosen path: its kind by extension, then the file opened once, a regular
// file, within its kind's limit.
PickResult checkPickedFile(const std::string& path);

// The messenger of the host's channels (the launcher's clipboard, the engine's file chooser);
// none where there is no host (the start-up binds the application's).
extern const state::Provider<engine::BinaryMessenger*> supportHostMessengerProvider;

// One type group of the file chooser: its label and what it accepts.
struct FileTypeGroup {
  std::string name;
  std::vector<std::string> mimeTypes;
  std::vector<std::string> extensions;
};

// The chooser could not be reached, failed, or answered no path.
class FileChooserError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The engine's file chooser for one file to open, of the group's types: the path, or none when
// cancelled. Without a title the chooser's own. Fails with FileChooserError.
async::Future<std::optional<std::string>> chooseFileToOpen(engine::BinaryMessenger* messenger,
                                                           std::optional<std::string> title, FileTypeGroup group);

// The engine's file chooser for one file of the attachment types, titled `title`, then the
// checks. A chooser that cannot be reached or fails is couldNotAttach.
async::Future<PickResult> pickSupportFile(engine::BinaryMessenger* messenger, std::string title);

// The bytes of the clipboard channel's "image": none for a null answer or any failed call.
async::Future<std::optional<std::string>> readClipboardImage(engine::BinaryMessenger* messenger);

struct PasteOptions {
  // The clipboard's text, to tell "only text" (nothing to say) from an empty clipboard.
  std::function<async::Future<std::optional<std::string>>()> readText;
  // How the new folder is restricted to its owner (tests put in a refusal).
  std::function<bool(const std::filesystem::path&)> restrict;
};

// The clipboard's image as a PNG file "pasted_<ms since the epoch>.png" in a new owner-only
// "quorvane-support-" folder, with the content type "image/png". A PNG over 5 MiB is tooLarge.
async::Future<PickResult> pasteClipboardImage(engine::BinaryMessenger* messenger, PasteOptions options = {});

}  // namespace qv
