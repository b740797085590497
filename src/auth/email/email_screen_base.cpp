/*
 * Builds a screen's content late: construction only subscribes to the session, and the widgets are
 * made once the box sits under a localization scope, then made again when a different text table
 * is found there. Session changes reach onAuthChanged only after texts_ is set, and each build
 * ends by calling it, so fresh widgets start from the current state.
 */
#include "auth/email/email_screen_base.h"

#include "auth/controls/auth_buttons.h"
#include "auth/controls/auth_layout.h"
#include "auth/session/session_controller.h"
#include "platform/router/router.h"
#include "shell/l10n/app_l.h"

namespace qv {

// The callbacks hold a weak pointer, so a screen never keeps the router alive; each call locks it
// just for its own length.
AuthNavigation AuthNavigation::of(std::weak_ptr<router::Router> router) {
  AuthNavigation nav;
  nav.push = [router](const std::string& location, std::any extra) {
    if (auto r = router.lock()) r->push(location, std::move(extra));
  };
  nav.go = [router](const std::string& location) {
    if (auto r = router.lock()) r->go(location);
  };
  nav.pop = [router] {
    auto r = router.lock();
    return r && r->pop();
  };
  nav.canPop = [router] {
    auto r = router.lock();
    return r && r->canPop();
  };
  return nav;
}

EmailScreenBase::EmailScreenBase(state::ProviderContainer& container, AuthNavigation nav, const char* name)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), container_(&container), nav_(std::move(nav)) {
  set_name(name);
  session_ = container.listen(sessionProvider, [this](const state::AsyncValue<AuthState>&) {
    if (built()) onAuthChanged();
  });
}

EmailScreenBase::~EmailScreenBase() {
  session_.cancel();
  dropContent();
}

// The subscription ends first, so no session change can reach widgets that are being taken down.
// The base destructor's later call finds content_ empty and returns.
void EmailScreenBase::dropContent() {
  session_.cancel();
  if (!content_) return;
  // Gone already when the toolkit destroyed this box first (a managed screen in a window that
  // closes): its children are unparented by then.
  if (gobj()) remove(*content_);
  content_.reset();
}

AuthState EmailScreenBase::authState() const {
  const auto& value = container_->read(sessionProvider);
  return value.hasValue() ? value.value() : AuthState{};
}

void EmailScreenBase::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Box::on_hierarchy_changed(previousToplevel);
  const AppL* table = findAppLOf(*this);
  if (!table) return;  // not in a scope yet: built once it is placed
  // A move within the same scope keeps the widgets and whatever was typed into them.
  if (table == appL_) return;
  appL_ = table;
  // Must precede buildContent, which reads the texts through t().
  texts_ = &emailTexts.pick(*table);
  if (content_) remove(*content_);
  content_ = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  buildContent(*content_);
  pack_start(*content_, Gtk::PACK_EXPAND_WIDGET);
  content_->show_all();
  onAuthChanged();
}

void EmailScreenBase::track(async::Future<void> work) { work.detach(); }

AuthScaffold& EmailScreenBase::scaffoldWithBack(Gtk::Box& page, Gtk::Box& column) {
  auto* scaffold = Gtk::manage(new AuthScaffold(column));
  page.pack_start(*scaffold, Gtk::PACK_EXPAND_WIDGET);
  if (navigation().routeCanPop()) {
    auto* back = Gtk::manage(new AuthIconLink("arrow_back", "", &AppPalette::textPrimary,
                                              [this] { navigation().popRoute(); }, 22));
    back->set_tooltip_text(std::string(t().back));
    scaffold->topBar().pack_start(*back, Gtk::PACK_SHRINK);
  }
  return *scaffold;
}

}  // namespace qv
