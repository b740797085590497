/*
 * Keeps two banners in step with the state of the stored session. Each listens to its providers,
 * copies the values into its fields and calls update(), which has replaceCard build or drop the
 * card; the returned pointer doubles as the "shown" state. A change of the widget's place in the
 * window runs update() again, because the texts are looked up from where the banner sits. "Got it"
 * waits for an idle turn of the main loop, then changes the state that the card depends on.
 */
#include "auth/notices/session_banners.h"

#include <string>

#include <glibmm/main.h>

#include "auth/notices/session_notice_texts.h"
#include "auth/session/session_notifiers.h"
#include "service/tokens/token_store.h"
#include "shell/lifecycle/app_visibility.h"
#include "ui/kit/app_palette.h"

namespace qv {

namespace {

constexpr const char* kCrossedKey = "key_off";

// The card is made again on each change, so its texts follow the scope it sits in.
NoticeCard* replaceCard(Gtk::Box& box, NoticeCard* old, bool show, std::string_view title, std::string_view message,
                        std::string_view action, std::function<void()> onAction) {
  // The card is made with plain new, so the banner owns it: it is deleted here or in the
  // destructor, and callers must store the returned pointer over the old one.
  if (old) {
    box.remove(*old);
    delete old;
  }
  if (!show) {
    // Nothing of it takes room.
    box.hide();
    return nullptr;
  }
  auto* card = new NoticeCard(&AppPalette::warning, kCrossedKey, std::string(message),
                              {.title = std::string(title), .actionLabel = std::string(action),
                               .action = std::move(onAction)});
  box.pack_start(*card, Gtk::PACK_SHRINK);
  card->show_all();
  box.show();
  return card;
}

}  // namespace

KeyringHintBanner::KeyringHintBanner(state::ProviderContainer& container)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), container_(container) {
  set_name("KeyringHintBanner");
  // Keeps a parent's show_all() from revealing the empty box; only replaceCard shows it.
  set_no_show_all(true);
  hide();
  flag_ = container_.listen(
      sessionNotPersistedProvider,
      [this](bool notPersisted) {
        notPersisted_ = notPersisted;
        // The stored dismissal is read the first time the banner may show.
        if (notPersisted_ && !dismissal_.isActive()) {
          dismissal_ = container_.listen(
              keyringHintDismissedProvider,
              [this](const state::AsyncValue<bool>& dismissed) {
                // A first load leaves dismissed_ empty and the banner hidden, so it does not flash
                // up and vanish. A reload that still has a value uses it.
                if (dismissed.isLoading() && !dismissed.hasValue()) return;
                dismissed_ = dismissed.hasValue() ? dismissed.value() : false;
                update();
              },
              {.fireImmediately = true, .onError = [this](std::exception_ptr) {
                 dismissed_ = false;
                 update();
               }});
        }
        update();
      },
      {.fireImmediately = true});
}

KeyringHintBanner::~KeyringHintBanner() {
  flag_.cancel();
  dismissal_.cancel();
  delete card_;
}

void KeyringHintBanner::dismiss() {
  // Set before the write, so the banner goes at once however long storing takes.
  dismissed_ = true;
  update();
  container_.read(keyringHintDismissedProvider.notifier())->dismissKeyringHint().detach();
}

void KeyringHintBanner::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Box::on_hierarchy_changed(previousToplevel);
  update();
}

void KeyringHintBanner::update() {
  const bool show = notPersisted_ && dismissed_.has_value() && !*dismissed_;
  // Hidden and staying hidden is the one case to skip. Shown and still wanted goes on, to remake
  // the card with current texts.
  if (show == shown() && !show) return;
  const SessionNoticeTexts& texts = sessionNoticeTextsOf(*this);
  card_ = replaceCard(*this, card_, show, texts.keyringTitle, texts.keyringMessage, texts.gotIt, [this] {
    // Not from inside the card's own click: the card goes with it.
    Glib::signal_idle().connect_once(alive_.handle().guard([this] { dismiss(); }));
  });
}

SessionDamagedBanner::SessionDamagedBanner(state::ProviderContainer& container) : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
  set_name("SessionDamagedBanner");
  set_no_show_all(true);
  hide();
  subscription_ = container.listen(
      sessionDamagedProvider,
      [this](bool damaged) {
        damaged_ = damaged;
        update();
      },
      {.fireImmediately = true});
}

SessionDamagedBanner::~SessionDamagedBanner() {
  subscription_.cancel();
  delete card_;
}

void SessionDamagedBanner::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Box::on_hierarchy_changed(previousToplevel);
  update();
}

void SessionDamagedBanner::update() {
  if (!damaged_ && !shown()) return;
  const SessionNoticeTexts& texts = sessionNoticeTextsOf(*this);
  card_ = replaceCard(*this, card_, damaged_, texts.damagedTitle, texts.damagedMessage, texts.gotIt, [] {
    // Captures nothing of the banner, so it may run after the banner is gone; lowering the value
    // reaches update() through the listener.
    Glib::signal_idle().connect_once([] { savedSessionDamaged().set(false); });
  });
}

}  // namespace qv
