// Files for the next message (from the chooser or the clipboard, uploaded at once), and how a
// failed request of the chat is shown: a toast, the inline notice, or the restricted state.
#include <numeric>

#include "features/support/chat/support_chat_state.h"
#include "features/support/chat/support_errors.h"
#include "features/support/chat/support_texts.h"
#include "features/support/service/support_file_types.h"
#include "features/support/service/support_service.h"

namespace qv {

// ---- attachments ---------------------------------------------------------------------------

std::optional<double> SupportChatState::uploadProgress() const {
  // None means that nothing is uploading, which differs from 0.0, an upload that has not reported
  // any bytes yet.
  if (uploadsInFlight_ == 0) return std::nullopt;
  std::uint64_t sent = 0;
  std::uint64_t total = 0;
  for (const auto& [serial, s, t] : uploadBytes_) {
    sent += s;
    total += t;
  }
  // Progress is weighted by bytes over all running uploads: 30 of 100 and 10 of 300 give 40 / 400
  // = 0.1. An entry without a report adds 0 to both sums, and the zero check avoids a division by
  // zero.
  return total == 0 ? 0.0 : static_cast<double>(sent) / static_cast<double>(total);
}

void SupportChatState::removePendingAttachment(const std::string& attachmentId) {
  std::erase_if(pendingAttachments_, [&](const PendingAttachment& p) { return p.attachment.id == attachmentId; });
  changed();
}

std::shared_ptr<void> SupportChatState::holdUploading() {
  ++uploadsInFlight_;
  changed();
  // The pointer holds nothing; its deleter does the work, and runs for a null pointer too once the
  // last copy is released. Dropping the result at once would therefore end the hold immediately.
  // The handle is checked first because the holder may outlive this state.
  return std::shared_ptr<void>(nullptr, [this, alive = alive_.handle()](void*) {
    if (!alive) return;
    --uploadsInFlight_;
    changed();
  });
}

async::Future<void> SupportChatState::attachFromPicker() {
  // Uploads still running hold their places among the five.
  if (pendingAttachments_.size() + static_cast<std::size_t>(uploadsInFlight_) >= kMaxPendingAttachments) {
    view_->showToast(std::string(supportTexts.pick(texts()).attachLimit), QuToastTone::neutral);
    co_return;
  }
  auto alive = alive_.handle();
  auto picking = pickSupportFile(container_.read(supportHostMessengerProvider), std::string(supportTexts.pick(texts()).attachFileTitle));
  const PickResult picked = co_await picking;
  // The state may have been destroyed while the chooser was open, so no member is touched before
  // this check.
  if (!alive) co_return;
  attachPicked(picked);
}

async::Future<void> SupportChatState::attachFromClipboard() {
  // The same limit as for the chooser, but reached without a toast.
  if (pendingAttachments_.size() + static_cast<std::size_t>(uploadsInFlight_) >= kMaxPendingAttachments) co_return;
  auto alive = alive_.handle();
  auto pasting = pasteClipboardImage(container_.read(supportHostMessengerProvider));
  const PickResult pasted = co_await pasting;
  if (!alive) co_return;
  attachPicked(pasted);
}

void SupportChatState::attachPicked(const PickResult& result) {
  const auto& t = supportTexts.pick(texts());
  if (const auto* refused = std::get_if<AttachRefused>(&result)) {
    switch (refused->reason) {
      case AttachRefusal::notImageOrVideo:
        return view_->showToast(std::string(t.onlyImagesAndVideos), QuToastTone::neutral);
      case AttachRefusal::tooLarge:
        return view_->showToast(fileLargerThan(texts(), refused->limitMb), QuToastTone::neutral);
      case AttachRefusal::noImage:
        return view_->showToast(std::string(t.noClipboardImage), QuToastTone::neutral);
      case AttachRefusal::couldNotAttach:
        return view_->showToast(std::string(t.couldNotAttach), QuToastTone::failure);
    }
    return;
  }
  const auto* file = std::get_if<PickedFile>(&result);
  // An outcome that is neither a refusal nor a file ends here, with no toast and no upload.
  if (!file) return;
  // The upload runs on its own, so the attach call finishes before the file is stored. The file is
  // copied in because `result` belongs to the caller, and a failure is reported here since nobody
  // awaits this task.
  async::spawn([this, alive = alive_.handle(), file = *file]() -> async::Future<void> {
    std::exception_ptr failure;
    try {
      auto uploading = uploadAttachment(file);
      co_await uploading;
    } catch (...) {
      failure = std::current_exception();
    }
    if (alive && failure) reportSupportError(failure);
  });
}

async::Future<void> SupportChatState::uploadAttachment(PickedFile file) {
  auto alive = alive_.handle();
  // Uploads may overlap and finish in any order, which shifts positions in uploadBytes_. The
  // serial lets each one find its own entry.
  const auto serial = ++uploadSerial_;
  ++uploadsInFlight_;
  uploadBytes_.emplace_back(serial, 0, 0);
  changed();
  auto progress = [this, alive, serial](std::uint64_t sent, std::uint64_t total) {
    // A report without a total is skipped, which keeps the last usable figures.
    if (total == 0 || !alive) return;
    for (auto& [s, done, all] : uploadBytes_) {
      if (s != serial) continue;
      done = sent;
      all = total;
    }
    changed();
  };
  std::optional<SupportAttachment> stored;
  std::exception_ptr failure;
  try {
    auto reading = service();
    auto support = co_await reading;
    auto sending = support->uploadSupportFile(file.path, baseNameOf(file.path), progress, file.opened);
    stored = co_await sending;
  } catch (...) {
    failure = std::current_exception();
  }
  // With the state gone there are no counters left to settle; only the failure is passed on to the
  // awaiting code.
  if (!alive) {
    if (failure) std::rethrow_exception(failure);
    co_return;
  }
  // Settled after success and failure alike, and before the rethrow. Otherwise a failed upload
  // would go on holding one of the places for attachments and uploadProgress would not return to
  // none.
  std::erase_if(uploadBytes_, [&](const auto& entry) { return std::get<0>(entry) == serial; });
  --uploadsInFlight_;
  if (stored) pendingAttachments_.push_back({*stored, file.path});
  changed();
  if (failure) std::rethrow_exception(failure);
}

// ---- failures shown --------------------------------------------------------------------------

void SupportChatState::reportSupportError(const std::exception_ptr& error, bool inlineTarget,
                                          const std::function<std::string(const std::string&)>& mapText) {
  if (disposed_) return;
  // Tested before any text is made, so a ban changes the chat's state instead of showing a toast
  // or notice. A repeated refusal changes nothing more.
  if (isSupportRefusal(error, 403, "support_banned")) {
    // The chat stays readable but takes no more messages; nothing else is said.
    if (!restricted_) {
      restricted_ = true;
      changed();
    }
    return;
  }
  std::string text = supportErrorText(texts(), error);
  if (mapText) text = mapText(text);
  if (inlineTarget) {
    showSupportNotice(text);
  } else {
    view_->showToast(text, QuToastTone::failure);
  }
}

void SupportChatState::showSupportNotice(const std::string& text) {
  if (disposed_) return;
  // A timer left from the previous notice would hide this one too early.
  noticeTimer_.cancel();
  notice_ = text;
  noticeTimer_ = async::Timer::oneShot(
      kSupportNoticeShownFor,
      [this, alive = alive_.handle()] {
        if (alive) hideSupportNotice();
      },
      clock_);
  changed();
}

void SupportChatState::hideSupportNotice() {
  noticeTimer_.cancel();
  // Without a notice to hide, listeners are not told of a change.
  if (disposed_ || !notice_) return;
  notice_.reset();
  changed();
}

}  // namespace qv
