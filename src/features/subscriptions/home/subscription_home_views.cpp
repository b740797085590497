/*
 * Builds the card naming the current subscription and the sheet for switching to another. Both
 * leave their texts until they are realized, because the language is looked up from the widget's
 * place. The card keeps following currentSubscriptionProvider, while the sheet reads it once as it
 * builds its rows. A row starts a switch or a removal whose future goes into static storage, so
 * that work can outlive the sheet.
 */
#include "features/subscriptions/home/subscription_home_views.h"

#include <utility>

#include "features/subscriptions/state/subscription_title.h"
#include "features/subscriptions/switching/subscription_switching.h"
#include "shell/l10n/app_l.h"
#include "ui/kit/buttons.h"
#include "ui/kit/cards.h"
#include "ui/kit/status_views.h"

namespace qv {

namespace {

struct HomeSubscriptionTexts {
  const char* current;
  const char* none;
  const char* firstChoiceTitle;
  const char* switchTitle;
  const char* remove;
};

const Bilingual<HomeSubscriptionTexts> kHomeSubscriptionTexts{
    .en = {"Subscription", "No subscription", "Which subscription do you want to use?",
           "Choose a subscription", "Remove"},
    .ru = {"Подписка", "Нет подписки", "Какую подписку использовать?",
           "Выберите подписку", "Удалить"},
};

}  // namespace

ActiveSubscriptionCard::ActiveSubscriptionCard(state::ProviderContainer& container)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      caption_("", PaletteTextStyle{.size = 12, .colour = &AppPalette::textMuted}),
      title_("", PaletteTextStyle{.size = 16, .weight = 600}) {
  set_name("ActiveSubscriptionCard");
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
  caption_.set_halign(Gtk::ALIGN_START);
  title_.set_halign(Gtk::ALIGN_START);
  title_.set_ellipsize(Pango::ELLIPSIZE_END);
  column->pack_start(caption_, Gtk::PACK_SHRINK);
  column->pack_start(title_, Gtk::PACK_SHRINK);
  pack_start(*Gtk::manage(new SurfaceCard(*column, SurfaceCardOptions{.insetH = 16, .insetV = 12})), Gtk::PACK_SHRINK);
  watch_ = container.listen(
      currentSubscriptionProvider,
      [this](const std::optional<Subscription>& current) {
        current_ = current;
        // The immediate first call comes from inside the constructor, before the widget is
        // realized, so it only stores the value and the realize handler draws it. Later changes
        // redraw at once.
        if (get_realized()) render();
      },
      {.fireImmediately = true});
  signal_realize().connect([this] { render(); });
  show_all();
}

void ActiveSubscriptionCard::render() {
  const AppLanguage language = appLanguageOf(appLOf(*this));
  const HomeSubscriptionTexts& t = kHomeSubscriptionTexts.pick(language);
  caption_.setText(t.current);
  title_.setText(current_ ? subscriptionTitle(*current_, language) : t.none);
}

SubscriptionPickerSheet::SubscriptionPickerSheet(state::ProviderContainer& container, std::vector<Subscription> list,
                                                 bool firstChoice, std::function<void(bool)> done)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8) {
  set_name("SubscriptionPickerSheet");
  set_margin_start(16);
  set_margin_end(16);
  set_margin_bottom(16);
  // Built where it is shown: the texts follow that place's language.
  signal_realize().connect([this, &container, list = std::move(list), firstChoice, done] {
    // A widget can be realized more than once, and a second build would double the rows. The title
    // is checked too because a list with nothing connectable leaves rows_ empty.
    if (!rows_.empty() || !title_.empty()) return;
    build(container, list, firstChoice, done);
  });
}

void SubscriptionPickerSheet::build(state::ProviderContainer& container, const std::vector<Subscription>& list,
                                    bool firstChoice, const std::function<void(bool)>& done) {
  const AppLanguage language = appLanguageOf(appLOf(*this));
  const HomeSubscriptionTexts& t = kHomeSubscriptionTexts.pick(language);
  title_ = firstChoice ? t.firstChoiceTitle : t.switchTitle;
  pack_start(*Gtk::manage(new SheetHeader(title_, [done] { done(false); })), Gtk::PACK_SHRINK);
  auto* c = &container;
  const auto current = container.read(currentSubscriptionProvider);
  const auto alive = alive_.handle();
  for (const auto& s : list) {
    // Skipped subscriptions get no row, so an index into rows_ need not match the index in the
    // list.
    if (!isConnectableSubscription(s)) continue;
    const bool selected = current && current->id == s.id;
    auto* row = Gtk::manage(new OptionRow(OptionRow::Content{.title = subscriptionTitle(s, language), .selected = selected},
                                          [this, c, s, done] {
                                            // The sheet doesn't report success itself: done(true)
                                            // is handed to switchToSubscription as its callback.
                                            lastWork() = switchToSubscription(*this, *c, s, [done] { done(true); });
                                          }));
    rows_.push_back(row);
    // Negative ids mark guest links: id 7 gets a plain row, id -2 a row with a remove button
    // beside it.
    if (s.id >= 0) {
      pack_start(*row, Gtk::PACK_SHRINK);
      continue;
    }
    // A guest link's row ends in its removal.
    auto* line = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    row->set_hexpand(true);
    line->pack_start(*row, Gtk::PACK_EXPAND_WIDGET);
    auto* remove = Gtk::manage(new RoundIconButton("delete_outline", t.remove, [this, c, s, done, alive] {
      // The removal may still be running when the sheet is gone; `shown` lets it ask through the
      // alive handle instead of touching the sheet.
      PickerHandle picker{.close = [done] { done(false); }, .shown = [alive] { return static_cast<bool>(alive); }};
      lastWork() = confirmRemoveGuestLink(*this, *c, s, std::move(picker));
    }));
    // Only guest links add here, so the indexes differ from rows_: for ids 5, -1, -2 the first
    // remove button belongs to the second row.
    removeButtons_.push_back(remove);
    line->pack_start(*remove, Gtk::PACK_SHRINK);
    pack_start(*line, Gtk::PACK_SHRINK);
  }
  show_all();
}

// Invalidated before the members and the GTK base are torn down, so handles held by a running
// removal already report the sheet as gone.
SubscriptionPickerSheet::~SubscriptionPickerSheet() { alive_.invalidate(); }

std::optional<async::Future<void>>& SubscriptionPickerSheet::lastWork() {
  // One slot shared by all sheets: a newly started switch or removal replaces the future held
  // before.
  static std::optional<async::Future<void>> work;
  return work;
}

}  // namespace qv
