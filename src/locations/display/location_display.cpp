/*
 * Turns the state of a location list into words and GTK widgets. Three text functions pick the
 * sentence for an age, an error or a list state in the language of the given texts, and three
 * widgets, built once, take new content through their show methods as often as the state changes.
 * Buttons run whichever action the last show call stored. The manual refresh at the end flips a
 * flag shared with the screen, awaits the forced pull, then tells a hook; its onChange callback is
 * where a screen calls the widgets again.
 */
#include "locations/display/location_display.h"

#include <chrono>

#include <fmt/format.h>

#include "locations/fetch/subscription_fetch.h"
#include "locations/state/location_list_state.h"
#include "service/errors/api_error.h"
#include "shell/l10n/app_l.h"
#include "shell/l10n/formatters.h"
#include "ui/kit/notice_card.h"

namespace qv {

namespace {

// Designated initialisers must follow this declaration order, so a field moved here has to move in
// both languages below. The three age patterns take exactly one number.
struct DisplayTexts {
  const char* justNow;
  const char* minutesAgo;  // {} minutes
  const char* hoursAgo;
  const char* daysAgo;
  const char* updating;
  const char* fromCache;
  const char* updated;
  const char* fetchTitle;
  const char* unreachable;
  const char* retry;
  const char* panelTitle;
  const char* panelBody;
  const char* panelHeading;
  const char* panelInactive;
  const char* panelHwid;
  const char* checkAgain;
};

// The age patterns reach fmt through fmt::runtime, so a malformed placeholder here compiles and
// only throws when that age is shown.
const Bilingual<DisplayTexts> kDisplayTexts{
    .en = {
        .justNow = "just now",
        .minutesAgo = "{} min ago",
        .hoursAgo = "{}h ago",
        .daysAgo = "{}d ago",
        .updating = "Updating…",
        .fromCache = "From cache · ",
        .updated = "Updated · ",
        .fetchTitle = "Couldn't fetch the subscription",
        .unreachable = "Couldn't reach the server. Check your internet connection.",
        .retry = "Retry",
        .panelTitle = "No locations right now",
        .panelBody = "The subscription server sent a message instead of a list of locations. Do what it asks, then tap “Check again” — the app will ask it for the list once more.",
        .panelHeading = "Server message",
        .panelInactive = "Couldn't fetch the subscription. That usually means the subscription is inactive: the period ended, the traffic ran out, or the device limit was exceeded. Check the subscription and tap “Check again”; if it all looks fine, contact support.",
        .panelHwid = "This is an app fault, not a problem with your subscription: the server didn’t receive this device’s identifier. Restart the app; if the message stays, contact support.",
        .checkAgain = "Check again",
    },
    .ru = {
        .justNow = "только что",
        .minutesAgo = "{} мин назад",
        .hoursAgo = "{} ч назад",
        .daysAgo = "{} дн назад",
        .updating = "Обновление…",
        .fromCache = "Из кеша · ",
        .updated = "Обновлено · ",
        .fetchTitle = "Не удалось получить подписку",
        .unreachable = "Не удалось связаться с сервером. Проверьте подключение к интернету.",
        .retry = "Повторить",
        .panelTitle = "Локаций сейчас нет",
        .panelBody = "Сервер подписки прислал сообщение вместо списка локаций. Сделайте то, о чём он просит, и нажмите «Проверить ещё раз»: приложение перезапросит список.",
        .panelHeading = "Сообщение сервера",
        .panelInactive = "Не удалось получить подписку. Обычно так бывает, когда подписка неактивна: истёк срок, закончился трафик или превышен лимит устройств. Проверьте подписку и нажмите «Проверить ещё раз»; если всё в порядке — напишите в поддержку.",
        .panelHwid = "Это сбой приложения, а не вашей подписки: сервер не получил идентификатор этого устройства. Перезапустите приложение; если сообщение останется — напишите в поддержку.",
        .checkAgain = "Проверить ещё раз",
    },
};

PaletteTextStyle style(double size, int weight, PaletteColour colour, std::optional<double> lineHeight = std::nullopt) {
  PaletteTextStyle s;
  s.size = size;
  s.weight = weight;
  s.colour = colour;
  s.lineHeight = lineHeight;
  return s;
}

// WRAP_WORD_CHAR prefers word ends but breaks inside a word that is longer than the line, such as
// a link. The limit of 40 characters keeps a long sentence from asking for its full width on one
// line.
void wrapCentred(Gtk::Label& label) {
  label.set_line_wrap(true);
  label.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  label.set_justify(Gtk::JUSTIFY_CENTER);
  label.set_halign(Gtk::ALIGN_CENTER);
  label.set_max_width_chars(40);
}

// The label takes the whole width it is given and xalign 0 keeps the text at the left edge of it.
void wrapStart(Gtk::Label& label) {
  label.set_line_wrap(true);
  label.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  label.set_xalign(0);
  label.set_halign(Gtk::ALIGN_FILL);
}

}  // namespace

// The limits are tested from small to large and every count is cut down, not rounded: 59 min 59 s
// gives 59 minutes, 3 h 59 min gives 3 hours. A fetchedAt ahead of now makes the difference
// negative, which passes the first test and reads "just now".
std::string freshnessAgeText(const AppL& texts, WallTimeMs fetchedAt, async::WallTime now) {
  const auto& t = kDisplayTexts.pick(texts);
  using namespace std::chrono;
  const auto d = duration_cast<milliseconds>(now - fetchedAt);
  if (d < minutes(1)) return t.justNow;
  if (d < hours(1)) return fmt::format(fmt::runtime(t.minutesAgo), duration_cast<minutes>(d).count());
  if (d < hours(24)) return fmt::format(fmt::runtime(t.hoursAgo), duration_cast<hours>(d).count());
  // Whole hours divided by 24: 6 days and 23 hours are 167 hours, which gives 6.
  if (d < hours(24 * 7)) return fmt::format(fmt::runtime(t.daysAgo), duration_cast<hours>(d).count() / 24);
  // From 168 hours on the text is a date. fetchedAt counts milliseconds, so it is cast to the
  // duration WallTime uses before dateText can take it.
  return dateText(async::WallTime(duration_cast<async::WallTime::duration>(fetchedAt.time_since_epoch())),
                  texts.localeName(), now);
}

// An exception_ptr can't be asked for its type, so the error is thrown again here and sorted by
// the handlers. No exception leaves through that rethrow: the last handler swallows whatever the
// first two don't know.
std::optional<std::string> fetchErrorDetail(const AppL& texts, const std::exception_ptr& error) {
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const SubscriptionFetchError& e) {
    // A fetch error that is not marked unreachable leaves the handler without returning and ends
    // at the nullopt below.
    if (e.unreachable()) return std::string(kDisplayTexts.pick(texts).unreachable);
  } catch (const ApiException& e) {
    return apiErrorMessage(texts, e);
  } catch (...) {
    // Any other failure has no detail to show.
  }
  return std::nullopt;
}

// Loading is tested first, so a list that is being refreshed reads as updating even while it still
// holds its old value. After that, value() is only reached once hasValue() has been checked.
std::string freshnessText(const AppL& texts, const state::AsyncValue<PulledLocations>& list, async::WallTime now) {
  const auto& t = kDisplayTexts.pick(texts);
  if (list.isLoading()) return t.updating;
  if (!list.hasValue()) return std::string(t.updated) + "—";
  const auto& pulled = list.value();
  return std::string(pulled.fromCache ? t.fromCache : t.updated) + freshnessAgeText(texts, pulled.fetchedAt, now);
}

// ---- Freshness line -----------------------------------------------------------------------------

LocationsFreshnessLine::LocationsFreshnessLine()
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6), label_("", style(12, 400, &AppPalette::textSecondary)) {
  spinner_.set_valign(Gtk::ALIGN_CENTER);
  pack_start(spinner_, Gtk::PACK_SHRINK);
  pack_start(label_, Gtk::PACK_SHRINK);
  label_.show();
  // Keeps a show_all on a parent from revealing the spinner; its visibility belongs to show alone.
  spinner_.set_no_show_all(true);
}

// This overload hides the show() without arguments of Gtk::Widget, so code holding this class type
// makes the widget visible with set_visible or show_all. The age is worked out once per call and
// does not advance by itself: the caller has to call again for "just now" to become "1 min ago".
void LocationsFreshnessLine::show(const state::AsyncValue<PulledLocations>& list, async::WallTime now) {
  spinner_.set_visible(list.isLoading());
  label_.setText(freshnessText(appLOf(*this), list, now));
}

// ---- Fetch error --------------------------------------------------------------------------------

LocationsFetchError::LocationsFetchError()
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10),
      title_("", style(16, 600, &AppPalette::textPrimary)),
      detail_("", style(13, 400, &AppPalette::textSecondary, 1.35)),
      retryLabel_("", style(14, 600, &AppPalette::textPrimary)) {
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  icon_.set_halign(Gtk::ALIGN_CENTER);
  wrapCentred(title_);
  wrapCentred(detail_);
  // show decides whether there is a detail. Without this flag the show_all_children below would
  // reveal an empty label.
  detail_.set_no_show_all(true);
  retryRow_.pack_start(retryIcon_, Gtk::PACK_SHRINK);
  retryRow_.pack_start(retryLabel_, Gtk::PACK_SHRINK);
  retry_.add(retryRow_);
  retry_.get_style_context()->add_class("qv-text-button");
  retry_.set_halign(Gtk::ALIGN_CENTER);
  // Connected once; the handler looks up action_ at the moment of the click, so show can swap the
  // action without touching the signal.
  retry_.signal_clicked().connect([this] {
    if (action_) action_();
  });
  pack_start(icon_, Gtk::PACK_SHRINK);
  pack_start(title_, Gtk::PACK_SHRINK);
  pack_start(detail_, Gtk::PACK_SHRINK);
  pack_start(retry_, Gtk::PACK_SHRINK);
  show_all_children();
}

void LocationsFetchError::show(const std::exception_ptr& error, std::function<void()> retry) {
  const AppL& texts = appLOf(*this);
  const auto& t = kDisplayTexts.pick(texts);
  title_.setText(t.fetchTitle);
  retryLabel_.setText(t.retry);
  const auto detail = fetchErrorDetail(texts, error);
  // The text is emptied as well as hidden, so detail() does not return the sentence of an earlier
  // error.
  detail_.setText(detail.value_or(""));
  detail_.set_visible(detail.has_value());
  action_ = std::move(retry);
}

// ---- Panel message ------------------------------------------------------------------------------

PanelMessageNotice::PanelMessageNotice()
    : TintedSurface(Look{.fill = PaletteColour(&AppPalette::surface), .outline = PaletteColour(&AppPalette::border)}),
      title_("", style(15, 600, &AppPalette::textPrimary)),
      body_("", style(13, 400, &AppPalette::textSecondary, 1.35)),
      heading_("", style(12, 600, &AppPalette::textMuted)),
      hwid_("", style(13, 400, &AppPalette::textSecondary, 1.35)),
      buttonLabel_("", style(14, 600, &AppPalette::textPrimary)) {
  setInsets(16, 16);
  title_.set_xalign(0);
  wrapStart(title_);
  header_.pack_start(icon_, Gtk::PACK_SHRINK);
  header_.pack_start(title_, Gtk::PACK_EXPAND_WIDGET);
  wrapStart(body_);
  wrapStart(hwid_);
  heading_.set_xalign(0);
  // The heading, the messages, the hwid paragraph and the two button icons depend on the state, so
  // show_all has to leave them alone; show sets the visibility of each.
  heading_.set_no_show_all(true);
  messageBox_.set_no_show_all(true);
  hwid_.set_no_show_all(true);
  spinner_.set_no_show_all(true);
  refreshIcon_.set_no_show_all(true);
  spinner_.set_valign(Gtk::ALIGN_CENTER);
  buttonRow_.pack_start(spinner_, Gtk::PACK_SHRINK);
  buttonRow_.pack_start(refreshIcon_, Gtk::PACK_SHRINK);
  buttonRow_.pack_start(buttonLabel_, Gtk::PACK_SHRINK);
  button_.add(buttonRow_);
  button_.get_style_context()->add_class("qv-text-button");
  button_.set_halign(Gtk::ALIGN_START);
  button_.signal_clicked().connect([this] {
    if (action_) action_();
  });
  column_.pack_start(header_, Gtk::PACK_SHRINK);
  column_.pack_start(body_, Gtk::PACK_SHRINK);
  column_.pack_start(heading_, Gtk::PACK_SHRINK);
  column_.pack_start(messageBox_, Gtk::PACK_SHRINK);
  column_.pack_start(hwid_, Gtk::PACK_SHRINK);
  column_.pack_start(button_, Gtk::PACK_SHRINK);
  add(column_);
  show_all_children();
}

// Can be called on every redraw: texts and visibility are set afresh, and only the message labels
// are kept while the messages stay the same.
void PanelMessageNotice::show(const std::vector<std::string>& messages, bool hwidNotSupported,
                              std::function<void()> checkAgain, bool refreshing) {
  const auto& t = kDisplayTexts.pick(appLOf(*this));
  title_.setText(t.panelTitle);
  // No messages means that the server gave no reason, so the body itself explains the likely ones,
  // and the heading is hidden since nothing follows it.
  body_.setText(messages.empty() ? t.panelInactive : t.panelBody);
  heading_.setText(t.panelHeading);
  heading_.set_visible(!messages.empty());
  hwid_.setText(t.panelHwid);
  hwid_.set_visible(hwidNotSupported);
  buttonLabel_.setText(t.checkAgain);
  spinner_.set_visible(refreshing);
  refreshIcon_.set_visible(!refreshing);
  action_ = std::move(checkAgain);
  // Only a missing action makes the button insensitive. A running refresh merely swaps the refresh
  // icon for the spinner.
  button_.set_sensitive(static_cast<bool>(action_));
  // The kit's text buttons draw their label in its own colour: a disabled one is faded here.
  button_.set_opacity(action_ ? 1.0 : 0.45);

  // Redraws caused by the refresh flag arrive with the same messages; comparing first keeps the
  // labels in place instead of rebuilding them.
  if (messages != messages_) {
    messages_ = messages;
    // get_children returns a list of its own, so removing from the box doesn't disturb the loop.
    // The labels are made with plain new below, hence the delete after each remove.
    for (auto* child : messageBox_.get_children()) {
      messageBox_.remove(*child);
      delete child;
    }
    for (const auto& text : messages_) {
      // The panel's own words: plain text, semi-bold through attributes, never markup.
      auto* line = new Gtk::Label();
      line->set_text(text);
      line->set_use_markup(false);
      wrapStart(*line);
      messageBox_.pack_start(*line, Gtk::PACK_SHRINK);
      // The box is marked no_show_all, so a new label stays hidden unless it is shown here.
      line->show();
    }
    // New labels carry no attributes yet; this gives them their weight, size and colour.
    restyleMessages();
  }
  messageBox_.set_visible(!messages_.empty());
}

// Reads the labels rather than messages_, so it tells what the widget really holds. The cast only
// serves to list the children; nothing is changed.
std::vector<std::string> PanelMessageNotice::shownMessages() const {
  std::vector<std::string> out;
  for (const auto* child : const_cast<Gtk::Box&>(messageBox_).get_children()) {
    if (const auto* label = dynamic_cast<const Gtk::Label*>(child)) out.push_back(label->get_text());
  }
  return out;
}

// The attributes hold a resolved colour, not a palette reference, so they go stale when the theme
// changes and have to be built again.
void PanelMessageNotice::restyleMessages() {
  const Argb colour = PaletteColour(&AppPalette::textPrimary).resolve(*this);
  for (auto* child : messageBox_.get_children()) {
    auto* label = dynamic_cast<Gtk::Label*>(child);
    if (!label) continue;
    Pango::AttrList attributes;
    auto weight = Pango::Attribute::create_attr_weight(static_cast<Pango::Weight>(600));
    attributes.insert(weight);
    // An absolute size is given in Pango units: 13 times 1024 is 13312, independent of the font
    // resolution.
    auto size = Pango::Attribute::create_attr_size_absolute(static_cast<int>(13 * PANGO_SCALE));
    attributes.insert(size);
    // Pango wants 16-bit channels. Multiplying by 257 stretches 8 bits over that range exactly: 0
    // stays 0 and 255 becomes 65535.
    auto fg = Pango::Attribute::create_attr_foreground(static_cast<guint16>(colour.red() * 257),
                                                       static_cast<guint16>(colour.green() * 257),
                                                       static_cast<guint16>(colour.blue() * 257));
    attributes.insert(fg);
    label->set_attributes(attributes);
  }
}

// The base class handles the change first, then the message labels get the colour of the palette
// now in force.
void PanelMessageNotice::on_style_updated() {
  TintedSurface::on_style_updated();
  restyleMessages();
}

// ---- Manual refresh -----------------------------------------------------------------------------

async::Future<void> refreshLocationsAndSweep(std::shared_ptr<LocationsRefreshState> screen,
                                             state::ProviderContainer& container, Subscription subscription) {
  // No co_await stands between this test and setting the flag, so a second click on the same
  // thread always finds it set and returns without an error. The container is held by reference
  // and read again after the pull, so it must live at least that long; screen and subscription are
  // owned by the coroutine.
  if (screen->refreshing_) co_return;
  screen->refreshing_ = true;
  if (screen->onChange) screen->onChange();
  std::exception_ptr failure;
  try {
    auto list = container.read(locationListProvider(subscription.id).notifier());
    auto refreshing = list->forceRefresh();
    co_await refreshing;
    // The hook is read and told only after the pull has ended; a pull that throws skips it.
    auto hook = container.read(onLocationsRefreshedProvider);
    auto telling = hook(subscription);
    co_await telling;
  } catch (...) {
    // Kept rather than passed on at once, so that the flag is cleared and the screen told on both
    // paths before the caller sees the failure. Otherwise one failed refresh would block all later
    // ones.
    failure = std::current_exception();
  }
  // The screen's state outlives the screen (it is shared): a screen that is gone just
  // ignores the change.
  screen->refreshing_ = false;
  if (screen->onChange) screen->onChange();
  if (failure) std::rethrow_exception(failure);
}

const state::Provider<LocationsRefreshedHook> onLocationsRefreshedProvider = state::provider(
    [](state::Ref&) -> LocationsRefreshedHook { return [](const Subscription&) { return async::makeReady(); }; });

}  // namespace qv
