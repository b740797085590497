#pragma once
// "/share/:code": a signed-in user accepts an invitation to somebody else's subscription. The
// screen draws its flow's state: a progress ring while the preview runs, the check-failed card,
// the invitation with its details and terms, the wait for the seat, the slow-wait card, the
// done card, or the unavailable card.
//
//   auto* screen = new AcceptShareScreen(container, code, navigation);

#include <memory>
#include <string>

#include <gtkmm/box.h>

#include "features/subscriptions/joining/accept_share_flow.h"
#include "features/subscriptions/joining/joining_texts.h"
#include "platform/async/clock.h"
#include "platform/state/state.h"
#include "ui/kit/titled_scroll_column.h"

namespace qv {

class KitButton;

// The invitation's "expires_at" in local time: "d MMMM[ y], HH:mm"; a text that is no date-time
// as it came.
std::string inviteExpiryText(const std::string& expiresAt, AppLanguage language,
                             std::optional<async::WallTime> now = std::nullopt);

// Which of the screen's displays is up.
enum class AcceptDisplay { loading, checkFailed, invitation, provisioning, provisioningSlow, done, unavailable };
AcceptDisplay acceptDisplayOf(const AcceptShareState& state);

class AcceptShareScreen : public Gtk::Box {
 public:
  AcceptShareScreen(state::ProviderContainer& container, std::string code, AcceptShareNavigation navigation);
  ~AcceptShareScreen() override;

  AcceptShareFlow& flow() { return *flow_; }
  AcceptDisplay display() const { return acceptDisplayOf(flow_->state()); }

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  const JoiningTexts& t() const;
  AppLanguage language() const;
  void redraw();
  void scheduleRedraw();
  Gtk::Widget* invitationView(const JoiningTexts& texts, const InvitePreview& invite);
  Gtk::Widget* resultCard(Gtk::Widget* head, const std::string& title, const std::string& line,
                          std::vector<Gtk::Widget*> actions);

  std::unique_ptr<AcceptShareFlow> flow_;
  TitledScrollColumn page_{16};
  sigc::connection pendingRedraw_;
};

}  // namespace qv
