/*
 * Feeds incoming add links into a single pending slot and drains that slot when the session and
 * the router permit. process() is the one gate: it runs after a new link, after a session change
 * and once the opened page has left the router's stack. It only chooses a step;
 * takeNewestAfterFrame() runs that step from the idle loop and reads the slot then, so a burst
 * collapses into its last link. The step opens the guest-link screen or starts the signed-in
 * prompt. Callbacks and coroutines that can outlast the widget test an alive handle before
 * touching members.
 */
#include "auth/guest/screen/add_link_listener.h"

#include <gtkmm/label.h>

#include "auth/guest/screen/guest_link_screen.h"
#include "auth/guest/screen/guest_link_texts.h"
#include "auth/session/session_controller.h"
#include "locations/guest/guest_link_check.h"
#include "platform/router/router.h"
#include "service/links/incoming_links.h"
#include "shell/l10n/app_l.h"
#include "shell/log/app_log.h"
#include "ui/kit/buttons.h"
#include "ui/kit/dialogs.h"

namespace qv {

AddLinkListener::AddLinkListener(Gtk::Widget& child, state::ProviderContainer& container, router::Router& router)
    : container_(container), router_(router) {
  add(child);
  session_ = container_.listen(sessionProvider, [this](const state::AsyncValue<AuthState>&) { process(); });
  // The screen a link opened has gone: a link that waited for it comes next.
  routerChanges_ = router_.addListener([this] {
    // screenShown() forgets opened_ when the page is gone, so this fires once per closed screen
    // and not on each later router change.
    if (opened_ && !screenShown()) process();
  });
  listening_ = listenForAddLinks();
}

AddLinkListener::~AddLinkListener() {
  session_.cancel();
  links_.cancel();
  routerChanges_.cancel();
}

async::Future<void> AddLinkListener::listenForAddLinks() {
  // Taken before the first suspension, so that after it the coroutine can tell whether the
  // listener still exists without reading a member.
  auto alive = alive_.handle();
  auto links = container_.read(incomingLinksProvider);
  try {
    auto reading = links->initialIncomingLink();
    const std::optional<AppLink> first = co_await reading;
    if (alive && first) acceptAddLink(*first);
  } catch (...) {
    // A launch link that cannot be read leaves the later ones to come.
  }
  // The listener may have been destroyed during the wait, and storing the subscription would then
  // write into a dead object.
  if (!alive) co_return;
  links_ = links->incomingLinkStream([this, alive](const AppLink& link) {
    if (alive) acceptAddLink(link);
  });
}

void AddLinkListener::acceptAddLink(const AppLink& link) {
  auto carried = parseAddLink(link);
  if (!carried) return;
  // The link that waits, or the one whose screen is open, once more: nothing new to ask.
  if (carried == pending_ || (opened_ && opened_->link == *carried && screenShown())) return;
  pending_ = std::move(*carried);
  process();
}

// An idle source is not tied to this widget's lifetime, hence the alive test. Default idle
// priority ranks below GTK's redraws, so a frame already due is drawn first.
void AddLinkListener::afterFrame(std::function<void()> action) {
  auto alive = alive_.handle();
  Glib::signal_idle().connect_once([alive, action = std::move(action)] {
    if (alive) action();
  });
}

// Matches by page key, not by path, so a "/guest-link" page that something else pushed does not
// count. A miss also clears opened_.
bool AddLinkListener::screenShown() {
  if (!opened_) return false;
  for (const auto& page : router_.currentStack()) {
    if (page.pageKey == opened_->pageKey) return true;
  }
  opened_.reset();
  return false;
}

void AddLinkListener::process() {
  // A step already waits for the frame: it takes the newest pending link when it runs.
  if (!pending_ || stepScheduled_) return;
  const auto& auth = container_.read(sessionProvider);
  // Without a session value, or during a sign-in, the link simply stays pending; the session
  // subscription calls process() again on the next change.
  if (!auth.hasValue()) return;
  const AuthState& state = auth.value();
  if (state.is<InProgressAuthState>() || state.is<EmailNotVerifiedAuthState>()) return;
  if (state.is<SignedInAuthState>()) {
    takeNewestAfterFrame([this](const std::string& link) {
      prompt_ = signedInPrompt(link);
      prompt_->detach();
    });
    return;
  }
  // One sheet at a time: while the screen of an earlier link is open, the newest link waits
  // until it has gone.
  if (screenShown()) return;
  takeNewestAfterFrame([this](const std::string& link) { openScreen(link); });
}

void AddLinkListener::takeNewestAfterFrame(std::function<void(const std::string& link)> step) {
  stepScheduled_ = true;
  afterFrame([this, step = std::move(step)] {
    // Cleared first, so that a link arriving from here on can schedule a step of its own. If links
    // 1 to 300 arrive before this runs, the first one scheduled it and link 300 is taken.
    stepScheduled_ = false;
    if (!pending_) return;
    const std::string link = std::move(*pending_);
    // Moving the string out leaves the optional engaged, so it needs the reset. Doing it before
    // the step means a process() call caused by the step finds nothing pending.
    pending_.reset();
    step(link);
  });
}

void AddLinkListener::openScreen(const std::string& link) {
  if (!router_.push("/guest-link", std::string(link))) return;
  const auto top = router_.currentState();
  // Recorded only if the page on top really is the guest-link one; otherwise later links would
  // wait for a page that is not there.
  if (top && top->matchedLocation == "/guest-link") opened_ = Opened{top->pageKey, link};
}

// Takes the link by value because the coroutine outlives the caller's string.
async::Future<void> AddLinkListener::signedInPrompt(std::string link) {
  if (busy_ || !get_toplevel() || !get_toplevel()->get_realized()) co_return;
  busy_ = true;
  auto alive = alive_.handle();
  const GuestLinkTexts& t = guestLinkTexts.pick(appLOf(*this));
  const auto checked = checkGuestLink(link, container_.read(guestLinkAllowedHostsProvider));
  std::exception_ptr failure;
  try {
    if (const auto* rejection = std::get_if<GuestLinkRejection>(&checked)) {
      const std::string reason(guestLinkRejectionText(appLOf(*this), *rejection));
      const std::string title(t.promptTitle), ok(t.ok);
      // Capturing by reference works because the title, reason and button text live in the
      // coroutine frame, which stays suspended while the dialog shows.
      std::function<Gtk::Widget*(ModalCloser<bool>)> builder = [&](ModalCloser<bool> close) -> Gtk::Widget* {
        auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
        auto* heading = Gtk::manage(new Gtk::Label(title));
        heading->get_style_context()->add_class("qv-dialog-title");
        heading->set_xalign(0.0f);
        column->pack_start(*heading, Gtk::PACK_SHRINK);
        auto* text = Gtk::manage(new Gtk::Label(reason));
        text->get_style_context()->add_class("qv-dialog-message");
        text->set_xalign(0.0f);
        text->set_line_wrap(true);
        text->set_max_width_chars(44);
        column->pack_start(*text, Gtk::PACK_SHRINK);
        auto* button = Gtk::manage(new DialogActionButton(ok, [close] { close(true); }));
        button->set_name("qv-link-rejected-ok");
        button->set_halign(Gtk::ALIGN_END);
        column->pack_start(*button, Gtk::PACK_SHRINK);
        return column;
      };
      auto showing = showAppDialog<bool>(*this, builder);
      co_await showing;
    } else {
      auto asking = showConfirmDialog(*this, std::string(t.promptMessage), std::string(t.promptConfirm),
                                      {.title = std::string(t.promptTitle)});
      const bool yes = co_await asking;
      if (yes && alive) {
        auto signingOut = container_.read(sessionProvider.notifier())->signOut();
        co_await signingOut;
        // Passes on the link as it came, not the checked form; the screen runs its own check on
        // it.
        if (alive) afterFrame([this, link] { openScreen(link); });
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Exceptions are held until here so that a failed dialog or sign-out also clears busy_;
  // otherwise no further prompt could open.
  if (alive) busy_ = false;
  if (failure) std::rethrow_exception(failure);
}

}  // namespace qv
