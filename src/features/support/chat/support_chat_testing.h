#pragma once
// Tests only: the chat's controller against the fake service for a signed-in user, on virtual
// time, with a view that records what the chat asks of its screen.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "features/support/attachments/attachment_sources.h"
#include "features/support/chat/support_chat_state.h"
#include "platform/async/test_clock.h"
#include "service/api/signed_in_testing.h"
#include "shell/l10n/app_l.h"
#include "shell/lifecycle/app_visibility.h"
#include "support/fake_service/fake_support.h"
#include "support/gtk_test.h"
#include "ui/kit/haptics.h"

namespace qv::test {

// What the chat asked of its screen; frames run when the test says so.
class RecordingChatView final : public SupportChatView {
 public:
  const AppL& texts() override { return *table; }
  void showToast(const std::string& message, QuToastTone tone) override { toasts.emplace_back(message, tone); }
  void afterNextFrame(std::function<void()> fn) override { frames.push_back(std::move(fn)); }
  std::optional<ChatListPosition> listPosition() override { return position; }
  void jumpListTo(double offset) override {
    jumps.push_back(offset);
    if (position) position->offset = offset;
  }
  void animateListTo(double offset, std::chrono::milliseconds) override {
    animations.push_back(offset);
    if (position) position->offset = offset;
  }
  bool animationsDisabled() override { return reduceMotion; }
  void focusComposer() override { ++focusRequests; }
  bool routeIsCurrent() override { return routeCurrent; }

  // Runs what waited for the next frame (and what that queued for the one after, once).
  void frame() {
    auto due = std::move(frames);
    frames.clear();
    for (auto& fn : due) fn();
  }
  std::vector<std::string> toastTexts() const {
    std::vector<std::string> texts;
    for (const auto& [text, tone] : toasts) texts.push_back(text);
    return texts;
  }

  std::shared_ptr<const AppL> table = appLEn();
  std::vector<std::pair<std::string, QuToastTone>> toasts;
  std::vector<std::function<void()>> frames;
  std::optional<ChatListPosition> position;
  std::vector<double> jumps;
  std::vector<double> animations;
  int focusRequests = 0;
  bool reduceMotion = false;
  bool routeCurrent = true;
};

// Virtual time that lasts until the test's last exchange has ended. A request the chat left
// running (a read mark, a refetch) ends only once the fake service has closed its socket, and
// it still reads the clock it started on: that happens here, not in the next test.
struct ChatTestClock {
  async::TestClock clock{std::chrono::system_clock::now()};
  ~ChatTestClock() { pumpPending(); }
};

class SupportChatFixture : public testing::Test {
 protected:
  SupportChatFixture() {
    resetVisibilityForTests();
    previousHaptics_ = setHapticHandler([this](HapticKind kind) { haptics.push_back(kind); });
  }
  ~SupportChatFixture() override {
    gate.open();
    chat.reset();
    // The container's clients end what they still had under way while the fake service and
    // the clock are here to see it; the realtime socket closes with them.
    fx.container.stop();
    pumpUntil([&] { return fx.service.server().wsOpenConnections() == 0; });
    pumpPending();
    setHapticHandler(previousHaptics_);
    resetVisibilityForTests();
  }

  // A chat state over the fake, started; waits for its first page (or its failure).
  void open(bool visible = true) {
    chat = std::make_unique<SupportChatState>(*fx.container, view);
    chat->start();
    ASSERT_TRUE(until([&] { return !chat->loading(); }, std::chrono::seconds(60))) << "the first page never came";
    if (visible) {
      chat->updateChatVisibility(true, true);
      view->frame();
    }
  }
  static bool until(const std::function<bool()>& done, std::chrono::milliseconds within = std::chrono::seconds(20)) {
    return pumpUntil(done, within);
  }
  template <class T>
  T run(async::Future<T> future) {
    return async::runUntil(future, std::chrono::seconds(30));
  }
  std::size_t requestsTo(std::string_view path) const { return fx.service.countOf(path); }
  nlohmann::json lastBodyTo(std::string_view path) const {
    const auto seen = fx.service.requestsTo(path);
    return seen.empty() ? nlohmann::json() : nlohmann::json::parse(seen.back().body, nullptr, false);
  }

  // Virtual time from now on; the HTTP exchanges with the fake stay real.
  ChatTestClock time;
  async::TestClock& clock = time.clock;
  // The host's channels (clipboard, file chooser) a test puts in place before it attaches.
  engine::BinaryMessenger* hostMessenger = nullptr;
  SignedInService fx{true,
                     {supportHostMessengerProvider.overrideWith([this](state::Ref&) { return hostMessenger; })},
                     "qv-support-chat-"};
  FakeSupport support{fx.service};
  ReplyGate gate;
  std::shared_ptr<RecordingChatView> view = std::make_shared<RecordingChatView>();
  std::vector<HapticKind> haptics;
  std::unique_ptr<SupportChatState> chat;

 private:
  std::function<void(HapticKind)> previousHaptics_;
};

}  // namespace qv::test
