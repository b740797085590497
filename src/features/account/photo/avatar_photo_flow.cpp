/*
 * Runs the change of a profile photo as coroutines that wait for the user, a worker and the
 * service in turn. openAvatarActions is the way in: it goes straight to picking when there is no
 * photo, and otherwise lets the action sheet choose between picking and removal. Picking leads
 * through the chooser, reading and decoding to the crop sheet, which receives its own handle of
 * the pixels. The screen may be gone after any wait, so the flows hold it as a WidgetRef and ask
 * again before using it. Failures are kept as exception pointers and end as toasts.
 */
#include "features/account/photo/avatar_photo_flow.h"

#include <exception>
#include <vector>

#include "auth/session/session_controller.h"
#include "features/account/photo/avatar_action_sheet.h"
#include "features/account/photo/avatar_crop_sheet.h"
#include "features/account/photo/avatar_photo_texts.h"
#include "features/account/security/account_security_api.h"
#include "features/account/security/account_security_error.h"
#include "features/account/security/account_security_texts.h"
#include "features/support/attachments/attachment_sources.h"
#include "platform/async/worker.h"
#include "platform/files/files.h"
#include "shell/l10n/app_l.h"
#include "shell/log/app_log.h"
#include "shell/settings/error_type_name.h"
#include "ui/kit/cards.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/toast.h"
#include "ui/kit/widget_ref.h"

namespace qv {

namespace {

// The text is dropped silently when the screen has gone or has no toasts to show it in, so callers
// need not check first.
void toast(const WidgetRef& where, const std::string& text, QuToastTone tone) {
  if (Gtk::Widget* widget = where.get()) {
    if (auto toasts = maybeToastsOf(*widget)) showToast(*toasts, text, {.tone = tone});
  }
}

const AvatarPhotoTexts& textsOf(const Gtk::Widget& screen) { return avatarPhotoTexts.pick(appLOf(screen)); }

}  // namespace

async::Future<std::optional<std::string>> pickAvatarFile(engine::BinaryMessenger* messenger) {
  return chooseFileToOpen(messenger, std::nullopt,
                          {"images", {"image/jpeg", "image/png", "image/webp"}, {"jpg", "jpeg", "png", "webp"}});
}

std::string readAvatarFile(const std::string& path) { return readAvatarFile(*files::ReadOnlyFile::open(path)); }

std::string readAvatarFile(const files::ReadOnlyFile& file) {
  // A length already over the limit is refused before any buffer is allocated.
  if (file.size() > kAvatarFileLimit) throw AvatarImageException(AvatarImageProblem::tooLarge);
  // Read to one byte past the limit whatever the length said: a file that grew meanwhile is
  // refused, never read on.
  std::string bytes(static_cast<std::size_t>(file.size()) + 1, '\0');
  std::size_t read = 0;
  while (true) {
    // The buffer starts one byte longer than the stated length. A 100-byte file fills 100 of 101
    // bytes, and the next read returns 0 and ends the loop. If the file grew, the full buffer
    // doubles to 202, capped at the limit plus one; once that is full the file is known to be too
    // long. The extra byte also lets an empty file start from 1, since doubling 0 would never
    // grow.
    if (read == bytes.size()) {
      if (bytes.size() > kAvatarFileLimit) break;
      bytes.resize(std::min<std::size_t>(bytes.size() * 2, kAvatarFileLimit + 1));
    }
    const std::size_t got = file.readAt(read, bytes.data() + read, bytes.size() - read);
    if (got == 0) break;
    read += got;
  }
  if (read > kAvatarFileLimit) throw AvatarImageException(AvatarImageProblem::tooLarge);
  bytes.resize(read);
  return bytes;
}

async::Future<std::optional<bool>> showAvatarCropSheet(const Gtk::Widget& screen, state::ProviderContainer& container,
                                                       const AvatarImage& image) {
  // The sheet's builder holds this copy by value, so the caller may release its own handle as soon
  // as this function returns. The container is captured by reference and must outlive the sheet.
  AvatarImage own = image;
  std::function<Gtk::Widget*(ModalCloser<bool>)> builder = [&container, own](ModalCloser<bool> close) -> Gtk::Widget* {
    return Gtk::manage(new AvatarCropSheet(container, own, [close](bool saved) { close(saved); }));
  };
  // No drag to close: a drag on the sheet moves the photo.
  return showAppSheet<bool>(screen, builder, {.enableDrag = false});
}

async::Future<void> pickAndCropAvatar(Gtk::Widget& screen, state::ProviderContainer& container) {
  const WidgetRef where(screen);
  const AvatarPhotoTexts& t = textsOf(screen);
  std::optional<std::string> path;
  std::exception_ptr failure;
  try {
    auto picking = pickAvatarFile(container.read(supportHostMessengerProvider));
    path = co_await picking;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    appLogWrite("account", "picker failed: " + errorTypeName(failure), AppLogLevel::debug);
    toast(where, std::string(t.couldNotOpen), QuToastTone::failure);
    co_return;
  }
  // No path means the chooser was cancelled, which ends without a toast.
  if (!path) co_return;

  AvatarImage image;
  try {
    // The worker's result goes with this block: from here on `image` is the one handle.
    auto decoding = async::runInWorker([file = *path] { return decodeAvatarImage(readAvatarFile(file)); });
    image = co_await decoding;
  } catch (...) {
    failure = std::current_exception();
  }
  Gtk::Widget* shown = where.get();
  if (!shown) co_return;  // the image goes with this frame
  if (failure) {
    // A problem of the image has a text of its own. Anything else is logged by its type name only,
    // and the user gets the general text.
    try {
      std::rethrow_exception(failure);
    } catch (const AvatarImageException&) {
      toast(where, accountErrorText(appLOf(*shown), failure), QuToastTone::failure);
    } catch (...) {
      appLogWrite("account", "reading the picked file failed: " + errorTypeName(failure), AppLogLevel::debug);
      toast(where, std::string(t.couldNotOpen), QuToastTone::failure);
    }
    co_return;
  }
  auto cropping = showAvatarCropSheet(*shown, container, image);
  // The sheet has its own handle by now. Keeping this one would hold the pixels until the sheet
  // closes, over 12 MB for 2048 × 2048 at three bytes a pixel.
  image.release();
  const std::optional<bool> saved = co_await cropping;
  // Cancel (false) and a dismissal (none) both end quietly.
  if (saved == true) toast(where, std::string(t.photoUpdated), QuToastTone::success);
}

async::Future<void> confirmRemoveAvatar(Gtk::Widget& screen, state::ProviderContainer& container) {
  const WidgetRef where(screen);
  const AvatarPhotoTexts& t = textsOf(screen);
  auto asking = showConfirmDialog(screen, std::string(t.removeQuestion), std::string(t.removePhoto), {.destructive = true});
  const bool confirmed = co_await asking;
  // Nothing is sent unless the user agreed and the screen is still there.
  if (!confirmed || !where.get()) co_return;
  std::exception_ptr failure;
  try {
    auto apiFuture = container.read(accountSecurityApiProvider.future());
    auto api = co_await apiFuture;
    auto removing = api->removeAvatar();
    co_await removing;
    // The user is read again only after the removal has been answered, so the session picks up the
    // state without the photo.
    auto refreshing = container.read(sessionProvider.notifier())->refreshCurrentUser();
    co_await refreshing;
  } catch (...) {
    failure = std::current_exception();
  }
  Gtk::Widget* shown = where.get();
  if (!shown) co_return;
  if (failure) {
    toast(where, accountErrorText(appLOf(*shown), failure), QuToastTone::failure);
  } else {
    toast(where, std::string(t.photoRemoved), QuToastTone::success);
  }
}

async::Future<void> openAvatarActions(Gtk::Widget& screen, state::ProviderContainer& container, bool hasPhoto) {
  if (!hasPhoto) {
    auto picking = pickAndCropAvatar(screen, container);
    co_await picking;
    co_return;
  }
  const WidgetRef where(screen);
  std::function<Gtk::Widget*(ModalCloser<AvatarAction>)> builder = [](ModalCloser<AvatarAction> close) -> Gtk::Widget* {
    auto* items = Gtk::manage(new AvatarActionSheet([close](AvatarAction action) { close(action); }));
    return Gtk::manage(new SheetScrollBody({items}));
  };
  auto choosing = showAppSheet<AvatarAction>(screen, builder);
  const std::optional<AvatarAction> action = co_await choosing;
  Gtk::Widget* shown = where.get();
  if (!action || !shown) co_return;
  if (*action == AvatarAction::pick) {
    // `shown` is the screen as found after the sheet closed; the original reference may no longer
    // be valid by then.
    auto picking = pickAndCropAvatar(*shown, container);
    co_await picking;
  } else {
    auto removing = confirmRemoveAvatar(*shown, container);
    co_await removing;
  }
}

}  // namespace qv
