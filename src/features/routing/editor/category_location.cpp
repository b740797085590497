/*
 * Lets the user choose the location a routing category leaves through, and shows the present
 * choice with its ping and its problems. CategoryLocationEntry listens to the location list and to
 * the fallen-back categories, and refresh() redraws its card from them and from what setCategory()
 * gave it. A tap runs pickLocation(), which shows a CategoryLocationSheet of LocationChoiceRows,
 * waits for a choice and saves it through the routing profile notifier. An empty location stands
 * for the main location throughout. Texts depend on the window's language, so the entry stays
 * blank until it has both a category and a window.
 */
#include "features/routing/editor/category_location.h"

#include "features/routing/editor/rule_input.h"

#include <glibmm/main.h>
#include <gtkmm/scrolledwindow.h>

#include "connection/controller/connection_providers.h"
#include "features/routing/pieces/routing_pieces.h"
#include "features/routing/profile/routing_profile_notifier.h"
#include "features/subscriptions/state/active_subscription.h"
#include "probes/readings/active_location_list.h"
#include "probes/readings/sweep_controller.h"
#include "shell/l10n/app_l.h"
#include "shell/l10n/formatters.h"
#include "ui/kit/badges.h"
#include "ui/kit/buttons.h"
#include "ui/kit/cards.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/notice_card.h"

namespace qv {

namespace {

// Stands in where a location has no flag of its own or no location is known.
constexpr const char* kNoFlag = "🌐";

PaletteColour toneColour(PingTone tone) {
  switch (tone) {
    case PingTone::success: return &AppPalette::success;
    case PingTone::warning: return &AppPalette::warning;
    case PingTone::danger: return &AppPalette::danger;
  }
  return &AppPalette::success;
}

// Names the main location when there is one. Both a missing and an empty name give the plain text,
// which avoids a sentence that breaks off after its opening words.
std::string sameAsEverythingElse(const CategoryLocationTexts& t, const std::optional<std::string>& main) {
  if (main && !main->empty()) return std::string(t.sameAsEverythingElseBefore) + locationDisplayName(main).name;
  return std::string(t.sameAsEverythingElse);
}

std::string missingText(const CategoryLocationTexts& t, const std::string& displayName) {
  return std::string(t.missingBefore) + displayName + std::string(t.missingAfter);
}

}  // namespace

// Splits a stored location name into the flag and the words to show. No location gives the globe
// and an empty name; a name without a leading flag gets the globe and keeps its words. The result
// is for display: comparing and saving use the full stored name.
LocationDisplayName locationDisplayName(const std::optional<std::string>& location) {
  if (!location) return {kNoFlag, ""};
  LeadingFlag split = splitLeadingFlag(*location);
  return {split.flag.value_or(kNoFlag), split.rest};
}

// ---- LocationPingBadge ----

LocationPingBadge::LocationPingBadge(state::ProviderContainer& container, std::string location)
    : location_(std::move(location)) {
  set_name("LocationPingBadge");
  set_valign(Gtk::ALIGN_CENTER);
  // Firing at once draws the badge from the readings already there, without waiting for the next
  // change.
  watch_ = container.listen(
      locationReadingsProvider,
      [this](const ReadingsMapPtr& readings) {
        // No readings yet and no reading for this location both end as a null pointer, so
        // pingBadgeOf decides on one case. The pointer is used within this call and not kept.
        const LocationReading* reading = nullptr;
        if (readings) {
          if (auto found = readings->find(location_); found != readings->end()) reading = found->second.get();
        }
        show(pingBadgeOf(reading));
      },
      {.fireImmediately = true});
}

Argb LocationPingBadge::colour() const {
  const PaletteColour colour = look_ ? toneColour(look_->tone) : PaletteColour(&AppPalette::textMuted);
  return colour.resolve(*this);
}

void LocationPingBadge::show(const std::optional<PingBadgeLook>& look) {
  // Readings are published for all locations together, so many calls bring the same look for this
  // one; they end here without rebuilding widgets. shown_ lets the first call through whatever
  // look_ starts as.
  if (shown_ && look == look_) return;
  shown_ = true;
  look_ = look;
  clearChildren(*this);
  // No look means an empty badge, unlike a look without latency, which gets the no-signal icon
  // below.
  if (!look_) return;
  if (look_->latency) {
    pack_start(*Gtk::manage(new PaletteLabel(*look_->latency, {.size = 12, .weight = 600, .colour = toneColour(look_->tone),
                                                               .tabularFigures = true})),
               Gtk::PACK_SHRINK);
  } else {
    pack_start(*Gtk::manage(new IconGlyph("signal_cellular_connected_no_internet_0_bar", 16,
                                          PaletteColour(&AppPalette::danger).withOpacity(0.7))),
               Gtk::PACK_SHRINK);
  }
  show_all_children();
}

// ---- LocationChoiceRow ----

LocationChoiceRow::LocationChoiceRow(LocationChoiceRowContent content) : content_(std::move(content)) {
  // Builds the row once from its content; nothing is updated later. A changed selection needs a
  // new row.
  set_name("LocationChoiceRow");
  clearButtonChrome(*this);
  get_style_context()->add_class("qv-pointer-cursor");
  surface_ = Gtk::manage(new TintedSurface());
  if (content_.selected) {
    surface_->setLook({.fill = &AppPalette::surfaceHigh, .outline = &AppPalette::borderStrong, .radius = 14});
  } else {
    // The unselected row has no fill or outline but keeps the radius and the insets, so its
    // content lines up with that of the selected row.
    surface_->setLook({.radius = 14});
  }
  surface_->setInsets(12, 10);
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  row->pack_start(*Gtk::manage(new FlagEmoji(content_.flag, 32)), Gtk::PACK_SHRINK);
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
  column->set_valign(Gtk::ALIGN_CENTER);
  auto* name = Gtk::manage(new PaletteLabel(content_.name, {.size = 14.5, .weight = 600}));
  name->set_xalign(0);
  name->set_ellipsize(Pango::ELLIPSIZE_END);
  column->pack_start(*name, Gtk::PACK_SHRINK);
  if (content_.secondLine) {
    auto* second = Gtk::manage(new PaletteLabel(*content_.secondLine, {.size = 12, .colour = &AppPalette::textMuted}));
    second->set_xalign(0);
    // GTK applies the limit of two lines only to a label that both wraps and ellipsizes, so these
    // three settings belong together.
    second->set_line_wrap(true);
    second->set_lines(2);
    second->set_ellipsize(Pango::ELLIPSIZE_END);
    column->pack_start(*second, Gtk::PACK_SHRINK);
  }
  row->pack_start(*column, Gtk::PACK_EXPAND_WIDGET);
  // The badge is optional: the rows for the main location and for a missing location come without
  // one.
  if (content_.pingBadge) row->pack_start(*content_.pingBadge, Gtk::PACK_SHRINK);
  auto* dot = Gtk::manage(new SelectionDot(content_.selected));
  dot->set_valign(Gtk::ALIGN_CENTER);
  row->pack_start(*dot, Gtk::PACK_SHRINK);
  surface_->add(*row);
  add(*surface_);
  // An empty onTap is not connected, as calling an empty std::function would throw on the click.
  if (content_.onTap) signal_clicked().connect(content_.onTap);
  show_all();
}

// ---- CategoryLocationSheet ----

CategoryLocationSheet::CategoryLocationSheet(state::ProviderContainer& container, const CategoryLocationTexts& t,
                                             std::optional<std::string> exit, std::optional<std::string> mainLocation,
                                             std::optional<std::vector<LocationEntry>> offered,
                                             std::function<void(CategoryLocationChoice)> choose)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8) {
  // Adds the rows in a fixed order: the main location, then a chosen location that is no longer
  // offered, then the offered ones. Each row hands its location to choose; the sheet neither saves
  // nor closes anything itself.
  set_name("CategoryLocationSheet");
  auto* title = Gtk::manage(new PaletteLabel(std::string(t.sheetTitle), {.size = 18, .weight = 700}));
  title->set_xalign(0);
  title->set_margin_top(12);
  pack_start(*title, Gtk::PACK_SHRINK);
  auto* explanation = Gtk::manage(new PaletteLabel(std::string(t.sheetExplanation), {.size = 12.5, .colour = &AppPalette::textMuted}));
  explanation->set_xalign(0);
  explanation->set_line_wrap(true);
  explanation->set_margin_bottom(8);
  pack_start(*explanation, Gtk::PACK_SHRINK);

  const auto addRow = [&](LocationChoiceRowContent content) {
    auto* row = Gtk::manage(new LocationChoiceRow(std::move(content)));
    // rows_ holds plain pointers; the rows are managed and belong to the box they are packed into.
    rows_.push_back(row);
    pack_start(*row, Gtk::PACK_SHRINK);
  };
  // Choosing this row passes an empty location, which means the category follows the main location
  // again. It is marked as selected when the category has no exit of its own.
  addRow({.flag = locationDisplayName(mainLocation).flag,
          .name = std::string(t.mainLocation),
          .secondLine = sameAsEverythingElse(t, mainLocation),
          .selected = !exit,
          .onTap = [choose] { choose({std::nullopt}); }});
  // A chosen location that has left the list still gets a row, so the present choice stays visible
  // and can be kept. Without a list nothing can be called missing, hence the test for offered.
  if (exit && offered && !isLocationOffered(*exit, *offered)) {
    const auto shown = locationDisplayName(exit);
    addRow({.flag = shown.flag,
            .name = shown.name,
            .secondLine = missingText(t, shown.name),
            .selected = true,
            .onTap = [choose, exit] { choose({exit}); }});
  }
  // A list that is not loaded differs from an empty one: the first gets this text, the second
  // simply adds no rows.
  if (!offered) {
    notLoaded_ = true;
    auto* text = Gtk::manage(new PaletteLabel(std::string(t.notLoaded), {.size = 12.5, .colour = &AppPalette::textMuted}));
    text->set_name("LocationsNotLoaded");
    text->set_xalign(0);
    text->set_line_wrap(true);
    text->set_margin_top(8);
    pack_start(*text, Gtk::PACK_SHRINK);
  } else {
    for (const auto& entry : *offered) {
      const auto shown = locationDisplayName(entry.name);
      std::optional<std::string> second;
      // Compares the full stored names, flag included, not the shortened ones on display; the
      // selection below does the same.
      if (mainLocation && entry.name == *mainLocation) second = std::string(t.pinned);
      // The tap handler outlives this constructor and its offered list, so it takes its own copy
      // of the name.
      const std::string name = entry.name;
      addRow({.flag = shown.flag,
              .name = shown.name,
              .secondLine = second,
              .selected = exit && *exit == entry.name,
              .onTap = [choose, name] { choose({name}); },
              .pingBadge = Gtk::manage(new LocationPingBadge(container, entry.name))});
    }
  }
  show_all();
}

// ---- CategoryLocationEntry ----

CategoryLocationEntry::CategoryLocationEntry(state::ProviderContainer& container, std::string categoryId)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10),
      container_(container),
      categoryId_(std::move(categoryId)),
      title_("", {.size = 14.5, .weight = 600}),
      subtitle_("", {.size = 12, .colour = &AppPalette::textMuted}) {
  // The widgets have to be packed before the two listeners are set up, because each listener fires
  // at once and calls refresh().
  set_name("CategoryLocationEntry");
  auto* explanation = Gtk::manage(new PaletteLabel("", {.size = 12.5, .colour = &AppPalette::textMuted}));
  explanation->set_name("LocationExplanation");
  explanation->set_xalign(0);
  explanation->set_line_wrap(true);
  pack_start(*explanation, Gtk::PACK_SHRINK);

  clearButtonChrome(card_);
  card_.set_name("CategoryLocationCard");
  card_.get_style_context()->add_class("qv-pointer-cursor");
  auto* surface = Gtk::manage(new TintedSurface({.fill = &AppPalette::surface, .outline = &AppPalette::border, .radius = 16}));
  surface->setInsets(14, 12);
  title_.set_xalign(0);
  title_.set_line_wrap(true);
  title_.set_lines(2);
  title_.set_ellipsize(Pango::ELLIPSIZE_END);
  subtitle_.set_xalign(0);
  subtitle_.set_ellipsize(Pango::ELLIPSIZE_END);
  column_.set_valign(Gtk::ALIGN_CENTER);
  column_.pack_start(title_, Gtk::PACK_SHRINK);
  column_.pack_start(subtitle_, Gtk::PACK_SHRINK);
  row_.pack_start(flagSlot_, Gtk::PACK_SHRINK);
  row_.pack_start(column_, Gtk::PACK_EXPAND_WIDGET);
  row_.pack_start(badgeSlot_, Gtk::PACK_SHRINK);
  auto* chevron = Gtk::manage(new IconGlyph("chevron_right", 20, &AppPalette::textMuted));
  chevron->set_valign(Gtk::ALIGN_CENTER);
  row_.pack_start(*chevron, Gtk::PACK_SHRINK);
  surface->add(row_);
  card_.add(*surface);
  // The tap starts the coroutine and keeps its future in lastPick_; a further tap replaces it.
  card_.signal_clicked().connect([this] { lastPick_ = pickLocation(); });
  pack_start(card_, Gtk::PACK_SHRINK);
  pack_start(noticeSlot_, Gtk::PACK_SHRINK);

  listWatch_ = container_.listen(
      activeLocationListProvider,
      [this](const state::AsyncValue<PulledLocations>& list) {
        if (const auto* pulled = list.valueOrNull()) {
          entries_ = pulled->entries;
        } else {
          // While the list has no value the old entries are dropped, not kept. refresh() then
          // passes a null list, meaning unknown, instead of judging the exit by outdated entries.
          entries_.reset();
        }
        refresh();
      },
      {.fireImmediately = true});
  fellBackWatch_ = container_.listen(
      categoryLocationsProvider,
      [this](const CategoryLocations& locations) {
        fellBack_ = locations.fellBack;
        refresh();
      },
      {.fireImmediately = true});
  show_all();
  // The explanation is a text of the window's language, known once the entry is in it.
  signal_hierarchy_changed().connect([this, explanation](Gtk::Widget*) {
    // For a widget outside a window get_toplevel() returns its topmost ancestor, possibly the
    // widget itself, so get_is_toplevel() has to confirm a real window before the language is
    // looked up.
    if (get_toplevel() && get_toplevel()->get_is_toplevel()) {
      explanation->setText(std::string(categoryLocationTexts.pick(appLOf(*this)).entryExplanation));
      refresh();
    }
  });
}

CategoryLocationEntry::~CategoryLocationEntry() {
  // Marks the entry as gone first, so a pickLocation() still waiting for its sheet stops when it
  // resumes. The watches are then reset while the labels and slots their callbacks write to still
  // exist.
  alive_.invalidate();
  listWatch_ = {};
  fellBackWatch_ = {};
}

// Hands in what the entry cannot listen for itself. Until the first call refresh() returns early
// and the card has no texts.
void CategoryLocationEntry::setCategory(const RoutingCategory& category, const std::optional<std::string>& mainLocation) {
  category_ = category;
  mainLocation_ = mainLocation;
  refresh();
}

// Can be called at any time and as often as wanted. The labels are simply set again, while the
// flag, the badge and the notice are rebuilt when the value they were built from has changed:
// shownFlag_, badgeFor_ and shownNotice_ remember it.
void CategoryLocationEntry::refresh() {
  // The lists publish at once, before the entry is placed: its texts wait for the window.
  const AppL* l10n = findAppLOf(*this);
  if (!category_ || l10n == nullptr) return;
  const CategoryLocationTexts& t = categoryLocationTexts.pick(*l10n);
  const auto& exit = category_->exit;
  const auto flagOf = exit ? locationDisplayName(exit) : locationDisplayName(mainLocation_);
  // The second test fills an empty slot even if shownFlag_ already equals the wanted flag.
  if (flagOf.flag != shownFlag_ || flagSlot_.get_children().empty()) {
    shownFlag_ = flagOf.flag;
    clearChildren(flagSlot_);
    auto* flag = Gtk::manage(new FlagEmoji(shownFlag_, 36));
    flag->set_valign(Gtk::ALIGN_CENTER);
    flagSlot_.pack_start(*flag, Gtk::PACK_SHRINK);
    flagSlot_.show_all();
  }
  if (exit) {
    title_.setText(locationDisplayName(exit).name);
    subtitle_.setText(std::string(t.forThisCategory));
  } else {
    title_.setText(std::string(t.mainLocation));
    subtitle_.setText(sameAsEverythingElse(t, mainLocation_));
  }
  // Keeping the badge while the exit stays the same also keeps its listener; a new exit needs a
  // new badge, since a badge gets its location on construction. Without an exit the slot stays
  // empty.
  if (badgeFor_ != exit) {
    badgeFor_ = exit;
    clearChildren(badgeSlot_);
    badge_ = nullptr;
    if (exit) {
      badge_ = Gtk::manage(new LocationPingBadge(container_, *exit));
      badgeSlot_.pack_start(*badge_, Gtk::PACK_SHRINK);
      badgeSlot_.show_all();
    }
  }
  std::optional<std::string> notice;
  // A null pointer says that the list is unknown, which an empty vector would turn into a list
  // that offers nothing.
  const std::vector<LocationEntry>* entries = entries_ ? &*entries_ : nullptr;
  switch (categoryExitProblem(exit, entries, fellBack_)) {
    case CategoryExitProblem::missing: notice = missingText(t, locationDisplayName(exit).name); break;
    case CategoryExitProblem::fellBack:
      notice = std::string(t.fellBackBefore) + locationDisplayName(exit).name + std::string(t.fellBackAfter);
      break;
    case CategoryExitProblem::none: break;
  }
  // Comparing the finished text covers a change of problem, location or language in one test.
  // Going from a notice to none removes the banner and adds nothing.
  if (notice != shownNotice_) {
    shownNotice_ = notice;
    if (notice_) {
      noticeSlot_.remove(*notice_);
      delete notice_;
      notice_ = nullptr;
    }
    if (notice) {
      notice_ = Gtk::manage(new NoticeBanner(*notice, true));
      noticeSlot_.pack_start(*notice_, Gtk::PACK_SHRINK);
      noticeSlot_.show_all();
    }
  }
}

// Runs from the tap until the choice is saved, with a wait in the middle during which the entry
// may be destroyed. What is needed afterwards is therefore copied into locals first, and alive
// tells whether the entry still exists.
async::Future<void> CategoryLocationEntry::pickLocation() {
  if (!category_) co_return;
  auto alive = alive_.handle();
  // Refers to the container itself, not to the member, so using it later does not go through this.
  state::ProviderContainer& container = container_;
  const std::string categoryId = categoryId_;
  const std::optional<std::string> exit = category_->exit;
  const std::optional<std::string> mainLocation = mainLocation_;
  // The rows are those offered now; later list changes do not move them.
  std::optional<std::vector<LocationEntry>> offered = connectableLocationsOf(entries_ ? &*entries_ : nullptr);
  const CategoryLocationTexts& t = categoryLocationTexts.pick(appLOf(*this));
  std::function<Gtk::Widget*(ModalCloser<CategoryLocationChoice>)> builder =
      [&container, &t, exit, mainLocation, offered](ModalCloser<CategoryLocationChoice> close) -> Gtk::Widget* {
    auto* sheet = Gtk::manage(new CategoryLocationSheet(container, t, exit, mainLocation, offered,
                                                        [close](CategoryLocationChoice choice) { close(choice); }));
    return Gtk::manage(new SheetScrollBody({sheet}));
  };
  auto sheet = showAppSheet<CategoryLocationChoice>(*this, builder);
  auto choice = co_await sheet;
  // Two levels of empty must not be mixed up: no choice means the sheet was closed without one and
  // nothing is saved, while a choice whose location is empty is a real answer, the main location.
  if (!alive || !choice) co_return;
  // Read after the sheet has closed, so the exit is saved with the subscription that is current at
  // that moment, not the one from when the sheet opened. The id is copied before the next wait;
  // without a subscription it stays empty.
  const auto& current = container.read(currentSubscriptionProvider);
  std::optional<std::int64_t> subscriptionId;
  if (current) subscriptionId = current->id;
  auto notifier = container.read(routingProfileProvider.notifier());
  // The full stored name is saved, flag included. The card is not changed here; it shows the new
  // exit once setCategory() brings the updated category.
  auto saving = notifier->setCategoryExit(categoryId, choice->location, subscriptionId);
  co_await saving;
}

}  // namespace qv
