#pragma once
// "/join-subscription": the user pastes or types an invite link or code. A code opens the accept
// screen above this one (Back returns to the field with its text); a link without an invite or
// an empty field shows the field's error line; an owner's subscription link shows a warning
// that it is a key, not an invitation.
//
//   auto* screen = new JoinSubscriptionScreen(container, {.push = [router](auto to) { router->push(to); }});

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <glibmm/refptr.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entrybuffer.h>

#include "auth/controls/auth_text_field.h"
#include "features/subscriptions/joining/invite_input.h"
#include "features/subscriptions/joining/joining_texts.h"
#include "platform/async/alive_token.h"
#include "platform/async/future.h"
#include "platform/state/state.h"
#include "ui/kit/buttons.h"
#include "ui/kit/titled_scroll_column.h"

namespace qv {

// Where invitations come from: the account site's address and the subscription hosts.
struct JoinHosts {
  std::string siteUrl;
  std::vector<std::string> serviceHosts;
  bool operator==(const JoinHosts&) const = default;
  std::string siteHost() const { return hostOfAddress(siteUrl); }
};
// The build's (the service endpoint's site and serviceHostNames); tests point it elsewhere.
extern const state::Provider<JoinHosts> joinHostsProvider;

struct JoinNavigation {
  std::function<void(const std::string&)> push;
};

// The invite field's error line for a rejection; none for subscriptionLink or none.
std::optional<std::string> inviteFieldError(std::optional<ShareJoinRejection> rejection, const JoiningTexts& texts,
                                            std::string_view example);

class SubscriptionLinkWarning : public Gtk::Box {
 public:
  SubscriptionLinkWarning(const JoiningTexts& texts, const std::string& firstHost, const std::string& example);
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

class InviteHowToCard : public Gtk::Box {
 public:
  InviteHowToCard(const JoiningTexts& texts, const std::string& firstHost, const std::string& example);
  bool showsCrossLine() const { return crossLine_; }

 private:
  bool crossLine_ = false;
};

class JoinSubscriptionScreen : public Gtk::Box {
 public:
  JoinSubscriptionScreen(state::ProviderContainer& container, JoinNavigation navigation);
  ~JoinSubscriptionScreen() override;

  void submitInvite();
  async::Future<void> pasteShareCode();

  std::optional<ShareJoinRejection> rejection() const { return rejection_; }
  AuthTextField& field() { return *field_; }
  Gtk::Button& pasteButton() { return *paste_; }
  PrimaryButton& continueButton() { return *continue_; }
  SubscriptionLinkWarning* warning() { return warning_.get(); }
  InviteHowToCard& howTo() { return *howTo_; }

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  const JoiningTexts& t() const;
  void build();
  void setRejection(std::optional<ShareJoinRejection> rejection);

  state::ProviderContainer& container_;
  JoinNavigation navigation_;
  JoinHosts hosts_;
  Glib::RefPtr<Gtk::EntryBuffer> text_ = Gtk::EntryBuffer::create();
  std::optional<ShareJoinRejection> rejection_;
  AppLanguage builtLanguage_ = AppLanguage::en;
  TitledScrollColumn page_{16};
  AuthTextField* field_ = nullptr;
  Gtk::Button* paste_ = nullptr;
  PrimaryButton* continue_ = nullptr;
  Gtk::Box* warningSlot_ = nullptr;
  std::unique_ptr<SubscriptionLinkWarning> warning_;
  InviteHowToCard* howTo_ = nullptr;
  async::AliveToken alive_;
};

}  // namespace qv
