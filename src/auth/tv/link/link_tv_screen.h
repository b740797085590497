#pragma once
// "/link-tv" and "/subscriptions/:id/link-tv": a signed-in user types the code a TV shows,
// approves the TV's request in the approval sheet and hands it a subscription. The screen
// closes itself with "TV linked" once the service approved.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <glibmm/refptr.h>
#include <gtkmm/entrybuffer.h>

#include "auth/controls/code_input.h"
#include "auth/email/email_screen_base.h"
#include "auth/tv/pairing/tv_pairing_texts.h"
#include "platform/router/route.h"
#include "platform/state/state.h"
#include "shell/log/redaction.h"

namespace qv {

class AuthPrimaryButton;
class AuthTextLink;

// The service web site's download page, which the help sheet opens.
extern const state::Provider<std::string> tvDownloadPageProvider;

enum class LinkTvStep { choose, scan, code };

// The code step: the TV icon, the heading, the 8-cell code field, "Continue" and the help link.
class LinkTvCodeEntry : public Gtk::Box {
 public:
  LinkTvCodeEntry(const TvPairingTexts& texts, std::function<void(const std::string&)> submit, std::function<void()> help);
  void setBusy(bool busy);
  bool busy() const { return busy_; }
  // The code field takes the keyboard focus back (a sheet over it had taken it).
  void focusCode();
  std::string codeText() const { return codeText_; }
  CodeInput& codeInput() { return *input_; }
  AuthPrimaryButton& continueButton() { return *continue_; }
  AuthTextLink& helpButton() { return *help_; }

 private:
  void refresh();
  std::function<void(const std::string&)> submit_;
  std::string codeText_;
  bool busy_ = false;
  CodeInput* input_ = nullptr;
  AuthPrimaryButton* continue_ = nullptr;
  AuthTextLink* help_ = nullptr;
};

class LinkTvToSubscriptionScreen : public EmailScreenBase {
 public:
  // `subscriptionId`: the route's (0 for a path id that is not a number), none for "/link-tv".
  LinkTvToSubscriptionScreen(state::ProviderContainer& container, AuthNavigation nav,
                             std::optional<std::int64_t> subscriptionId);
  ~LinkTvToSubscriptionScreen() override;

  std::optional<std::int64_t> subscriptionId() const { return subscriptionId_; }
  LinkTvStep step() const { return step_; }
  bool paused() const { return paused_; }
  LinkTvCodeEntry* codeEntry() { return entry_; }
  // The strip's subscription title, none when there is no strip.
  std::optional<std::string> stripTitle() const { return stripTitle_; }
  const std::optional<async::Future<void>>& lastWork() const { return work_; }

  void submitTvCode(const std::string& text);
  void showLinkTvSetupHelp();

 protected:
  void buildContent(Gtk::Box& page) override;

 private:
  const TvPairingTexts& tv() const;
  async::Future<void> openLinkTvApproveSheet(std::string code);
  async::Future<void> runHelp();
  void resumeLinkTv();
  void renderStrip();

  std::optional<std::int64_t> subscriptionId_;
  LinkTvStep step_ = LinkTvStep::code;
  bool paused_ = false;
  std::optional<std::string> stripTitle_;
  std::optional<async::Future<void>> work_;
  LinkTvCodeEntry* entry_ = nullptr;
  Gtk::Box* stripSlot_ = nullptr;
  async::Subscription listWatch_;
};

// The help sheet: how to install and open the TV's client, and the downloads page.
class LinkTvSetupHelpSheet : public Gtk::Box {
 public:
  LinkTvSetupHelpSheet(const TvPairingTexts& texts, std::string downloadPage, std::function<void()> openDownloads);
};

// The route pages of "/link-tv" (`withId` false) and "/subscriptions/:id/link-tv".
router::PageBuilder linkTvRoutePage(state::ProviderContainer& container,
                                    std::function<std::weak_ptr<router::Router>()> router, bool withId);

}  // namespace qv
