#pragma once
// The sheet in which a signed-in user approves a TV's pending sign-in: it first shows the
// device behind the code (its own name, how long ago it asked) and which subscription it will
// get, and only then offers "Link". It closes with true once the service approved.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtkmm/box.h>

#include "auth/tv/pairing/device_pairing_api.h"
#include "auth/tv/pairing/tv_pairing_rules.h"
#include "auth/tv/pairing/tv_pairing_texts.h"
#include "platform/async/alive_token.h"
#include "platform/async/subscription.h"
#include "platform/async/timer.h"
#include "platform/state/state.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/palette_text.h"

namespace qv {

class AppL;
class AuthPrimaryButton;
class AuthTextLink;

// "Requested N seconds ago", redrawn every second while it is shown.
class TvLinkRequestAge : public PaletteLabel {
 public:
  TvLinkRequestAge(const AppL& texts, async::WallTime requestedAt);
  void redraw();

 protected:
  void on_map() override;
  void on_unmap() override;

 private:
  const AppL* texts_;
  async::WallTime requestedAt_;
  async::Timer ticker_;
};

class LinkTvApproveSheet : public Gtk::Box {
 public:
  enum class Phase { fetching, pending, failed };

  LinkTvApproveSheet(state::ProviderContainer& container, const AppL& texts, std::string userCode,
                     std::optional<std::int64_t> subscriptionId, ModalCloser<bool> close);
  ~LinkTvApproveSheet() override;

  Phase phase() const { return phase_; }
  bool busy() const { return busy_; }
  const std::optional<std::string>& approveError() const { return approveError_; }
  std::optional<LinkTvCodeProblem> problem() const { return problem_; }
  const std::optional<DeviceApproveInfo>& info() const { return info_; }
  LinkTvSubscriptionChoice choice() const;
  // The widgets of the current view (none when not shown).
  AuthPrimaryButton* linkButton() { return link_; }
  AuthPrimaryButton* retryButton() { return retry_; }
  AuthTextLink* cancelButton() { return cancel_; }
  const std::vector<Gtk::Widget*>& pickerTiles() const { return tiles_; }
  TvLinkRequestAge* ageLine() { return age_; }
  const std::optional<async::Future<void>>& lastWork() const { return work_; }

  // "Retry": the fetch again.
  void fetch();
  // "Link".
  void approve();

 private:
  async::Future<void> runFetch();
  async::Future<void> runApprove(std::optional<std::int64_t> id);
  void render();
  void scheduleRender();
  void pick(std::int64_t id);

  state::ProviderContainer* container_;
  const AppL* texts_;
  const TvPairingTexts* t_;
  std::string userCode_;
  std::optional<std::int64_t> subscriptionId_;
  ModalCloser<bool> close_;

  Phase phase_ = Phase::fetching;
  std::optional<DeviceApproveInfo> info_;
  std::optional<LinkTvCodeProblem> problem_;
  bool busy_ = false;
  std::optional<std::string> approveError_;
  std::optional<std::int64_t> picked_;
  int fetches_ = 0;
  bool renderQueued_ = false;
  std::tuple<std::optional<std::int64_t>, bool, std::int64_t, std::size_t> shownChoice_{};
  std::optional<async::Future<void>> work_;

  Gtk::Box* body_ = nullptr;
  AuthPrimaryButton* link_ = nullptr;
  AuthPrimaryButton* retry_ = nullptr;
  AuthTextLink* cancel_ = nullptr;
  TvLinkRequestAge* age_ = nullptr;
  std::vector<Gtk::Widget*> tiles_;
  async::Subscription listWatch_;
  async::Subscription currentWatch_;
  async::AliveToken alive_;
};

// Shows the sheet over `context`: true when the TV was linked, false for Cancel, none when
// dismissed.
async::Future<std::optional<bool>> showLinkTvApproveSheet(const Gtk::Widget& context, state::ProviderContainer& container,
                                                          std::string userCode,
                                                          std::optional<std::int64_t> subscriptionId);

}  // namespace qv
