#pragma once
// Setting and removing the account's profile photo from the profile's avatar: the action
// sheet when there is a photo, the desktop's file chooser, the checks and the decode (off the
// main loop), the crop sheet that uploads, and the confirmed removal; toasts tell the outcome.
//
//   auto running = openAvatarActions(*avatarButton, container, user.avatarUrl.has_value());
//   running.detach();

#include <optional>
#include <string>

#include "features/account/photo/avatar_image.h"
#include "platform/async/future.h"
#include "platform/state/state.h"

namespace Gtk {
class Widget;
}
namespace qv::engine {
class BinaryMessenger;
}
namespace qv::files {
class ReadOnlyFile;
}

namespace qv {

enum class AvatarAction { pick, remove };

// Without a photo the chooser opens at once; with one, the two-item sheet first.
async::Future<void> openAvatarActions(Gtk::Widget& screen, state::ProviderContainer& container, bool hasPhoto);

// The chooser for one picture ("images": JPEG, PNG, WebP): its path, none when cancelled.
// Fails with FileChooserError.
async::Future<std::optional<std::string>> pickAvatarFile(engine::BinaryMessenger* messenger);

// The file's bytes, at most 40 MiB of them: tooLarge for a longer file, also one that grows
// after its length was taken. Other failures are the file layer's.
std::string readAvatarFile(const std::string& path);
std::string readAvatarFile(const files::ReadOnlyFile& file);

// Pick, read and decode, then the crop sheet; "Photo updated" after an upload.
async::Future<void> pickAndCropAvatar(Gtk::Widget& screen, state::ProviderContainer& container);

// The crop sheet over the screen with its own handle of the image: true after an upload, false
// on Cancel, none when dismissed.
async::Future<std::optional<bool>> showAvatarCropSheet(const Gtk::Widget& screen, state::ProviderContainer& container,
                                                       const AvatarImage& image);

// Asks, then removes the photo; "Photo removed", or the failure's text.
async::Future<void> confirmRemoveAvatar(Gtk::Widget& screen, state::ProviderContainer& container);

}  // namespace qv
