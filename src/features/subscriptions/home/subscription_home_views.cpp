#include "features/subscriptions/home/subscription_home_views.h"

#include <fmt/format.h>

#include <utility>

#include "shell/l10n/app_l.h"
#include "ui/kit/buttons.h"
#include "ui/kit/cards.h"
#include "ui/kit/status_views.h"

namespace qv {

namespace {

struct HomeSubscriptionTexts {
  const char* current;
  const char* none;
  const char* numbered;  // followed by the id
  const char* noActiveTitle;
  const char* noActiveBody;
  const char* firstChoiceTitle;
  const char* switchTitle;
};

const Bilingual<HomeSubscriptionTexts> kHomeSubscriptionTexts{
    .en = {"Subscription", "No subscription", "Subscription #", "No active subscription",
           "Renew a plan or add a subscription to connect.", "Which subscription do you want to use?",
           "Choose a subscription"},
    .ru = {"Подписка", "Нет подписки", "Подписка №", "Нет активной подписки",
           "Продлите тариф или добавьте подписку, чтобы подключиться.", "Какую подписку использовать?",
           "Выберите подписку"},
};

}  // namespace

std::string homeSubscriptionName(const Subscription& s, AppLanguage language) {
  if (s.note) {
    const auto begin = s.note->find_first_not_of(" \t\n");
    if (begin != std::string::npos) return s.note->substr(begin, s.note->find_last_not_of(" \t\n") - begin + 1);
  }
  return fmt::format("{}{}", kHomeSubscriptionTexts.pick(language).numbered, s.id);
}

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
  title_.setText(current_ ? homeSubscriptionName(*current_, language) : t.none);
}

NoSubscriptionView::NoSubscriptionView() : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) {
  set_name("NoSubscriptionView");
  signal_realize().connect([this] {
    const auto& t = kHomeSubscriptionTexts.pick(appLOf(*this));
    auto* view = Gtk::manage(
        new EmptyStateView("cloud_off", t.noActiveTitle, EmptyStateView::Options{.subtitle = t.noActiveBody}));
    pack_start(*view, Gtk::PACK_SHRINK);
    view->show_all();
  });
  set_margin_top(48);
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
  auto* choice = &container;
  for (const auto& s : list) {
    if (!isConnectableSubscription(s)) continue;
    const auto id = s.id;
    auto* row = Gtk::manage(new OptionRow(OptionRow::Content{.title = homeSubscriptionName(s, language)}, [choice, id, done] {
      choice->read(activeSubscriptionChoiceProvider.notifier())->selectActiveSubscription(id).detach();
      done(true);
    }));
    rows_.push_back(row);
    pack_start(*row, Gtk::PACK_SHRINK);
  }
  show_all();
}

}  // namespace qv
