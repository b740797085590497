/*
 * Answers the chat controller when no screen is bound: its questions get fixed replies, and
 * toasts, scrolling and focus requests are dropped.
 */
#include "features/support/chat/support_chat_view.h"

#include "platform/async/microtask.h"
#include "shell/l10n/app_l.h"

namespace qv {

namespace {

class HeadlessChatView final : public SupportChatView {
 public:
  const AppL& texts() override { return *texts_; }
  void showToast(const std::string&, QuToastTone) override {}
  // Queued, not called in place, so the caller's own work ends before `fn` runs.
  void afterNextFrame(std::function<void()> fn) override { async::scheduleMicrotask(std::move(fn)); }
  std::optional<ChatListPosition> listPosition() override { return std::nullopt; }
  void jumpListTo(double) override {}
  void animateListTo(double, std::chrono::milliseconds) override {}
  bool animationsDisabled() override { return true; }
  void focusComposer() override {}
  bool routeIsCurrent() override { return true; }

 private:
  // Kept as a member because texts() hands out a reference into it.
  std::shared_ptr<const AppL> texts_ = appLEn();
};

}  // namespace

std::shared_ptr<SupportChatView> headlessChatView() { return std::make_shared<HeadlessChatView>(); }

}  // namespace qv
