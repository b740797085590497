/*
 * Turns a FlyoutSnapshot into a column of freshly built widgets and sends taps back through the
 * FlyoutActions callbacks. show() stores a snapshot and rebuild() empties the column and fills it
 * from top to bottom, so the child widgets copy what they need in their constructors and are not
 * updated afterwards. Taps that change whether the list is open go through scheduleRebuild(),
 * which waits for the main loop, while show() rebuilds at once. Pointers handed out by the panel's
 * accessors are good only until the next rebuild.
 */
#include "desktop/flyout/flyout_panel.h"

#include <fmt/format.h>
#include <glibmm/main.h>

#include "connection/errors/vpn_error_code.h"
#include "shell/l10n/app_l.h"
#include "shell/l10n/formatters.h"
#include "ui/home/card/connection_phase_label.h"
#include "ui/kit/animated_controls.h"
#include "ui/kit/badges.h"
#include "ui/kit/mono_caption.h"
#include "ui/kit/spinner.h"
#include "ui/kit/value_controls.h"

namespace qv {

namespace {

constexpr const char* kNoFlag = "🌐";

struct FlagName {
  std::string flag;
  std::string name;
};
// Splits a server name into its leading flag and the remaining text. Without a flag the globe
// stands in and the name stays whole, so "Berlin" gives "🌐" and "Berlin".
FlagName flagName(const std::string& whole) {
  LeadingFlag split = splitLeadingFlag(whole);
  return {split.flag.value_or(kNoFlag), split.flag ? split.rest : whole};
}

// Finds the first row with this name, so a duplicate further down is not reached. The pointer goes
// into s.servers and must not outlive the snapshot.
const FlyoutServerRow* rowNamed(const FlyoutSnapshot& s, const std::string& name) {
  for (const FlyoutServerRow& row : s.servers)
    if (row.name == name) return &row;
  return nullptr;
}

// Builds the number without its unit and also hands the colour back through the reference, so the
// caller can store it or reuse it for the unit.
MonoFigure* pingFigure(std::int64_t ms, PaletteColour& colour) {
  colour = flyoutPingColour(ms);
  return Gtk::manage(new MonoFigure(std::to_string(ms), {.colour = colour, .size = 11.5, .weight = 500}));
}

Gtk::Widget* measuringMark(const FlyoutTexts& texts) {
  auto* mark = Gtk::manage(new MonoFigure("—", {.colour = PaletteColour(&AppPalette::textFaint), .size = 11.5}));
  mark->set_tooltip_text(std::string(texts.measuring));
  mark->set_name("MeasuringMark");
  return mark;
}

// Gtk::manage leaves the label to the container it is packed into. Labels centre their text by
// default, hence the explicit left alignment.
PaletteLabel* textLabel(const std::string& text, PaletteTextStyle style) {
  auto* l = Gtk::manage(new PaletteLabel(text, std::move(style)));
  l->set_xalign(0);
  return l;
}

}  // namespace

// Answers with a pointer to a palette member, not a finished colour, so the choice does not depend
// on which palette is in use. The bounds are inclusive: 99 is success, 100 and 249 are warning,
// 250 is danger. Zero or a negative number also counts as success.
Argb AppPalette::*flyoutPingColour(std::int64_t ms) {
  if (ms <= 99) return &AppPalette::success;
  if (ms <= 249) return &AppPalette::warning;
  return &AppPalette::danger;
}

// The order of the checks decides which reason is shown when several apply: plaintext comes before
// rejected settings, and those before the transport. An unsupported row with none of the three
// gives no hint, so it is faded without an explanation.
std::optional<std::string> flyoutUnsupportedHint(const FlyoutServerRow& row, const FlyoutTexts& t) {
  if (row.supported) return std::nullopt;
  if (row.plaintext) return std::string(t.plaintext);
  if (row.settingsRejected) return std::string(t.rejected);
  if (row.unsupportedTransport) return fmt::format("{}{}{}", t.transportPrefix, *row.unsupportedTransport, t.transportSuffix);
  return std::nullopt;
}

FlyoutActionRow::FlyoutActionRow(std::string icon, std::string text, std::optional<PaletteColour> colour,
                                 std::function<void()> tap)
    : TappableRow(std::move(tap)), label_(text) {
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 13));
  row->set_margin_top(8);
  row->set_margin_bottom(8);
  row->pack_start(*Gtk::manage(new IconGlyph(std::move(icon), 18, colour.value_or(&AppPalette::textMuted))), Gtk::PACK_SHRINK);
  row->pack_start(*textLabel(text, {.size = 13.5, .weight = 500, .colour = colour.value_or(&AppPalette::textPrimary)}),
                  Gtk::PACK_EXPAND_WIDGET);
  add(*row);
  show_all_children();
}

FlyoutConnectButton::FlyoutConnectButton(ConnectionStatus phase, bool connectable, const FlyoutTexts& t, const AppL& phases,
                                         const FlyoutActions& actions)
    : TappableRow({}) {
  set_name("FlyoutConnectButton");
  set_size_request(-1, 46);
  TintedSurface::Look look{.fill = PaletteColour(&AppPalette::surfaceHigh), .outline = PaletteColour(&AppPalette::border),
                           .radius = 14};
  std::function<void()> tap;
  // Only the wording is taken from the phase label. The colours are chosen in the switch, so the
  // palette passed here does not reach the button.
  const std::string phaseText = connectionPhaseLabel(phase, phases, AppPalette::dark()).label;
  switch (phase) {
    case ConnectionStatus::connected:
      label_ = std::string(t.disconnect);
      labelColour_ = &AppPalette::danger;
      look.outline = PaletteColour(&AppPalette::danger).withOpacity(0.45);
      tap = actions.disconnect;
      break;
    // Looks like a problem state, with the danger colour and outline, but has a spinner and no
    // tap: the button does nothing until the phase changes.
    case ConnectionStatus::reconnecting:
      label_ = phaseText;
      spinning_ = true;
      labelColour_ = &AppPalette::danger;
      look.outline = PaletteColour(&AppPalette::danger).withOpacity(0.45);
      break;
    case ConnectionStatus::preparing:
    case ConnectionStatus::starting:
    case ConnectionStatus::stopping:
      label_ = phaseText;
      spinning_ = true;
      labelColour_ = &AppPalette::textMuted;
      break;
    case ConnectionStatus::disconnected:
    case ConnectionStatus::error:
      label_ = std::string(t.connect);
      // The filled look and the tap belong together. When not connectable, the label still says
      // connect but is faint, and the default fill and outline stay.
      if (connectable) {
        labelColour_ = &AppPalette::onInverse;
        look.fill = PaletteColour(&AppPalette::inverseFill);
        look.outline.reset();
        tap = actions.connect;
      } else {
        labelColour_ = &AppPalette::textFaint;
      }
      break;
  }
  surface_.setLook(look);
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
  row->set_halign(Gtk::ALIGN_CENTER);
  if (spinning_) row->pack_start(*Gtk::manage(new Spinner(15, 2, labelColour_)), Gtk::PACK_SHRINK);
  row->pack_start(*textLabel(label_, {.size = 13.5, .weight = 700, .colour = labelColour_}), Gtk::PACK_SHRINK);
  surface_.add(*row);
  add(surface_);
  show_all_children();
  // Covers both a phase without an action and an action the owner left empty, so an empty function
  // is not installed as a handler.
  if (tap) setTap(std::move(tap));
}

FlyoutLocationRow::FlyoutLocationRow(const FlyoutServerRow& row, bool selected, const FlyoutTexts& t,
                                     std::function<void()> pick)
    : TappableRow({}) {
  set_name("FlyoutLocationRow");
  hint_ = flyoutUnsupportedHint(row, t);
  const FlagName fn = flagName(row.name);
  auto* line = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
  line->set_margin_top(6);
  line->set_margin_bottom(6);
  line->pack_start(*Gtk::manage(new FlagEmoji(fn.flag, 22)), Gtk::PACK_SHRINK);
  auto* texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 1));
  auto* name = textLabel(fn.name, {.size = 13.5, .weight = selected ? 600 : 500});
  name->set_ellipsize(Pango::ELLIPSIZE_END);
  texts->pack_start(*name, Gtk::PACK_SHRINK);
  if (hint_) texts->pack_start(*textLabel(*hint_, {.size = 11.5, .colour = &AppPalette::textMuted}), Gtk::PACK_SHRINK);
  texts->set_valign(Gtk::ALIGN_CENTER);
  line->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  // A running measurement wins over an earlier result: with pingMeasuring set and pingMs at 120
  // the row shows the dash, and pingText() stays empty. Without the measurement the same row shows
  // 120 in the warning colour.
  if (row.pingMeasuring) {
    line->pack_start(*measuringMark(t), Gtk::PACK_SHRINK);
  } else if (row.pingMs) {
    // The starting value is only a placeholder; pingFigure overwrites it before it is stored in
    // pingColour_.
    PaletteColour colour = &AppPalette::success;
    auto* figures = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0));
    figures->pack_start(*pingFigure(*row.pingMs, colour), Gtk::PACK_SHRINK);
    figures->pack_start(*textLabel(std::string(t.ms), {.size = 11.5, .colour = &AppPalette::textMuted}), Gtk::PACK_SHRINK);
    figures->set_valign(Gtk::ALIGN_CENTER);
    line->pack_start(*figures, Gtk::PACK_SHRINK);
    ping_ = std::to_string(*row.pingMs) + std::string(t.ms);
    pingColour_ = colour;
  }
  if (selected) {
    auto* check = Gtk::manage(new IconGlyph("check", 16, &AppPalette::inverseFill));
    check->set_margin_start(8);
    line->pack_start(*check, Gtk::PACK_SHRINK);
  }
  add(*line);
  show_all_children();
  // Returning before setTap leaves an unsupported row with the empty handler given to the base, so
  // pick is dropped.
  if (!row.supported) {
    set_opacity(0.4);
    return;
  }
  setTap(std::move(pick));
}

FlyoutLocationList::FlyoutLocationList(const FlyoutSnapshot& s, const FlyoutTexts& t,
                                       std::function<void(const std::string&)> pick) {
  set_name("FlyoutLocationList");
  // With no horizontal scrolling the rows must fit the width, which is why their names are
  // ellipsized.
  set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  // Makes a short list only as tall as its rows; without it the scrolled window would not ask for
  // their natural height. The maximum then caps a long one.
  set_propagate_natural_height(true);
  set_max_content_height(kMaxHeight);
  for (const FlyoutServerRow& row : s.servers) {
    // The name is captured by value because show() replaces the snapshot while the old rows still
    // exist. The check follows selectedServer, not activeProxy, so it can sit on a different row
    // from the location shown in the picker. With nothing selected the comparison is false for
    // every row.
    auto* r = Gtk::manage(new FlyoutLocationRow(row, s.selectedServer == row.name, t, [pick, name = row.name] { pick(name); }));
    rows_.push_back(r);
    column_.pack_start(*r, Gtk::PACK_SHRINK);
  }
  add(column_);
  show_all_children();
}

FlyoutLocationPicker::FlyoutLocationPicker(const FlyoutSnapshot& s, bool expanded, const FlyoutTexts& t,
                                           std::function<void()> toggle)
    : TappableRow({}) {
  set_name("FlyoutLocationPicker");
  get_accessible()->set_name(std::string(t.location));
  // The location in use has priority over the chosen one. If both are absent, name_ stays empty
  // and the placeholder text is shown.
  const std::optional<std::string> shown = s.activeProxy ? s.activeProxy : s.selectedServer;
  auto* line = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
  auto* texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
  texts->set_valign(Gtk::ALIGN_CENTER);
  if (shown) {
    const FlagName fn = flagName(*shown);
    name_ = fn.name;
    line->pack_start(*Gtk::manage(new FlagEmoji(fn.flag, 24)), Gtk::PACK_SHRINK);
    auto* title = textLabel(fn.name, {.size = 15, .weight = 600});
    title->set_ellipsize(Pango::ELLIPSIZE_END);
    texts->pack_start(*title, Gtk::PACK_SHRINK);
  } else {
    texts->pack_start(*textLabel(std::string(t.noLocations), {.size = 15, .weight = 600, .colour = &AppPalette::textMuted}),
                      Gtk::PACK_SHRINK);
  }
  if (s.viaBackup) {
    backup_ = fmt::format("{}{}{}", t.via, *s.viaBackup, t.temporary);
    texts->pack_start(*textLabel(*backup_, {.size = 11.5, .colour = &AppPalette::textSecondary}), Gtk::PACK_SHRINK);
  }
  line->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  // The shown name need not be among the servers; then there is no row to read and the picker
  // simply has no ping. The precedence of measuring over a result is the same as in the list rows.
  if (const FlyoutServerRow* row = shown ? rowNamed(s, *shown) : nullptr) {
    if (row->pingMeasuring) {
      line->pack_start(*measuringMark(t), Gtk::PACK_SHRINK);
    } else if (row->pingMs) {
      PaletteColour colour = &AppPalette::success;
      auto* figures = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0));
      figures->pack_start(*pingFigure(*row->pingMs, colour), Gtk::PACK_SHRINK);
      figures->pack_start(*Gtk::manage(new MonoFigure(std::string(t.ms), {.colour = colour, .size = 11.5})), Gtk::PACK_SHRINK);
      figures->set_valign(Gtk::ALIGN_CENTER);
      line->pack_start(*figures, Gtk::PACK_SHRINK);
      ping_ = std::to_string(*row->pingMs) + std::string(t.ms);
      pingColour_ = colour;
    }
  }
  // The arrow and the tap below share this condition, so the picker looks expandable exactly when
  // it reacts.
  if (!s.servers.empty()) {
    line->pack_start(*Gtk::manage(new IconGlyph(expanded ? "expand_less" : "expand_more", 20, &AppPalette::textMuted)),
                     Gtk::PACK_SHRINK);
  }
  add(*line);
  show_all_children();
  if (!s.servers.empty()) setTap(std::move(toggle));
}

// The first rebuild runs on a default snapshot, which is disconnected and not connectable. Until
// show() is called the card therefore has the no-subscription note, the button that opens the
// window and the quit row.
FlyoutPanel::FlyoutPanel(FlyoutActions actions)
    : TintedSurface({.fill = PaletteColour(&AppPalette::surface), .outline = PaletteColour(&AppPalette::border), .radius = 8}),
      actions_(std::move(actions)) {
  set_name("FlyoutPanel");
  setInsets(16, 14);
  add(column_);
  rebuild();
}

void FlyoutPanel::show(const FlyoutSnapshot& snapshot) {
  snapshot_ = snapshot;
  // Closing here, not just hiding the list, keeps it from springing open when a later snapshot
  // brings servers again.
  if (snapshot_.servers.empty()) expanded_ = false;
  rebuild();
}

// The flag flips at once, but the widgets follow only when the main loop is idle.
void FlyoutPanel::toggle() {
  expanded_ = !expanded_;
  scheduleRebuild();
}

// The idle callback is not tied to the panel's lifetime, so it checks the alive handle before
// touching this. Each call queues its own rebuild; a second one merely builds the same state
// again.
void FlyoutPanel::scheduleRebuild() {
  // Not from inside the click of a row the rebuild removes.
  Glib::signal_idle().connect_once([this, alive = alive_.handle()] {
    if (alive) rebuild();
  });
}

// The key is the visible text, so it changes with the snapshot's locale. The result is null when
// that action is not on the card at present.
Gtk::Widget* FlyoutPanel::action(const std::string& text) const {
  for (const auto& [l, w] : actionsByLabel_)
    if (l == text) return w;
  return nullptr;
}

void FlyoutPanel::rebuild() {
  // get_children() returns its own list, so removing while looping is fine. Removal releases the
  // managed widgets, which is why the stored pointers and the label table are cleared before
  // anything new is built.
  for (Gtk::Widget* child : column_.get_children()) column_.remove(*child);
  picker_ = nullptr;
  list_ = nullptr;
  connect_ = nullptr;
  error_ = nullptr;
  actionsByLabel_.clear();
  const FlyoutSnapshot& s = snapshot_;
  // Held for the whole function because the phase, error and button texts are all read through it.
  const std::shared_ptr<const AppL> l10n = flyoutAppL(s.locale);
  const FlyoutTexts& t = flyoutTexts.pick(*l10n);

  // 1. The phase.
  const PhaseLabel phase = connectionPhaseLabel(s.phase, *l10n, paletteOf(*this));
  auto* header = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  // Connected counts as active too; only disconnected and error do not.
  const bool active = s.phase != ConnectionStatus::disconnected && s.phase != ConnectionStatus::error;
  auto* dot = Gtk::manage(new StatusPulseDot(PaletteColour(phase.colour), active, 7));
  dot->set_valign(Gtk::ALIGN_CENTER);
  header->pack_start(*dot, Gtk::PACK_SHRINK);
  auto* caption = Gtk::manage(new MonoCaption(phase.label, PaletteColour(phase.colour), 11.5));
  caption->set_name("FlyoutPhase");
  header->pack_start(*caption, Gtk::PACK_SHRINK);
  // The clock depends only on a start time being present, not on the phase. The letter spacing
  // comes to -0.02 * 11.5 = -0.23, and tabular figures keep the width steady as the digits change.
  if (s.sessionStartedAt) {
    auto* elapsed = Gtk::manage(new ElapsedTimeText(
        *s.sessionStartedAt, {.size = 11.5, .weight = 500, .letterSpacing = -0.02 * 11.5, .colour = &AppPalette::textMuted,
                              .family = std::string("JetBrainsMono"), .tabularFigures = true}));
    elapsed->set_name("FlyoutElapsed");
    header->pack_end(*elapsed, Gtk::PACK_SHRINK);
  }
  column_.pack_start(*header, Gtk::PACK_SHRINK);

  // 2. The error.
  if (s.phase == ConnectionStatus::error && s.error) {
    // The main window's message names the error by its code text, or carries a message of its own.
    const auto code = vpnErrorCodeFromCode(*s.error);
    const std::string text = code ? std::string(vpnErrorText(*l10n, *code)) : *s.error;
    error_ = textLabel(text, {.size = 12.5, .colour = &AppPalette::danger});
    // A long message wraps up to six lines and then ends in an ellipsis, so it cannot stretch the
    // card without limit.
    error_->set_line_wrap(true);
    error_->set_lines(6);
    error_->set_ellipsize(Pango::ELLIPSIZE_END);
    column_.pack_start(*error_, Gtk::PACK_SHRINK);
  }

  // 3. Blocked internet.
  if (s.locked) {
    column_.pack_start(*textLabel(std::string(t.internetBlocked), {.size = 13.5, .weight = 600, .colour = &AppPalette::danger}),
                       Gtk::PACK_SHRINK);
    // The callback is looked up when tapped and tested first, since calling an empty std::function
    // throws. The other rows that capture this do the same.
    auto* unblock = Gtk::manage(new FlyoutActionRow("lock_open", std::string(t.unblock), PaletteColour(&AppPalette::danger),
                                                    [this] { if (actions_.unlock) actions_.unlock(); }));
    actionsByLabel_.emplace_back(std::string(t.unblock), unblock);
    column_.pack_start(*unblock, Gtk::PACK_SHRINK);
  }

  // 4, 5. No subscription, or the picker and its list.
  const bool noSubscription = !s.connectable && s.phase == ConnectionStatus::disconnected;
  if (noSubscription) {
    auto* note = textLabel(std::string(t.noSubscription), {.size = 13, .colour = &AppPalette::textSecondary});
    note->set_line_wrap(true);
    column_.pack_start(*note, Gtk::PACK_SHRINK);
  } else {
    picker_ = Gtk::manage(new FlyoutLocationPicker(s, expanded_, t, [this] { toggle(); }));
    column_.pack_start(*picker_, Gtk::PACK_SHRINK);
  }
  if (expanded_ && !s.servers.empty() && !noSubscription) {
    // The list closes on a pick without waiting for an answer, but the check and the picker change
    // only when a new snapshot arrives. The name refers to the string held by the tapped row's
    // handler; deferring the rebuild keeps that row alive while selectServer reads it.
    list_ = Gtk::manage(new FlyoutLocationList(s, t, [this](const std::string& name) {
      expanded_ = false;
      scheduleRebuild();
      if (actions_.selectServer) actions_.selectServer(name);
    }));
    column_.pack_start(*list_, Gtk::PACK_SHRINK);
  }

  // 6. The main button.
  if (noSubscription) {
    auto* look = Gtk::manage(new TintedSurface({.fill = PaletteColour(&AppPalette::inverseFill), .radius = 14}));
    look->add(*textLabel(std::string(t.showApp), {.size = 13.5, .weight = 700, .colour = &AppPalette::onInverse}));
    // textLabel aligns left, which must be undone for a button. The cast needs the label to be the
    // surface's direct child: with a container in between it would yield null.
    dynamic_cast<Gtk::Label*>(look->get_child())->set_xalign(0.5);
    auto* button = Gtk::manage(new TappableRow([this] { if (actions_.openWindow) actions_.openWindow(); }));
    button->set_size_request(-1, 46);
    button->add(*look);
    button->set_name("FlyoutShowButton");
    actionsByLabel_.emplace_back(std::string(t.showApp), button);
    column_.pack_start(*button, Gtk::PACK_SHRINK);
  } else {
    // The button copies the one action it needs from actions_, unlike the rows, which look theirs
    // up at the tap.
    connect_ = Gtk::manage(new FlyoutConnectButton(s.phase, s.connectable, t, *l10n, actions_));
    column_.pack_start(*connect_, Gtk::PACK_SHRINK);
  }

  // 7. The divider.
  auto* divider = Gtk::manage(new TintedSurface({.fill = PaletteColour(&AppPalette::border), .radius = 0}));
  divider->set_size_request(-1, 1);
  column_.pack_start(*divider, Gtk::PACK_SHRINK);

  // 8, 9. The actions.
  if (!noSubscription) {
    // Without a subscription the large button already opens the window, under the same label.
    // Adding this row only in the other case keeps that label unique in actionsByLabel_.
    auto* show = Gtk::manage(new FlyoutActionRow("open_in_new", std::string(t.showApp), std::nullopt,
                                                 [this] { if (actions_.openWindow) actions_.openWindow(); }));
    actionsByLabel_.emplace_back(std::string(t.showApp), show);
    column_.pack_start(*show, Gtk::PACK_SHRINK);
  }
  auto* quit = Gtk::manage(new FlyoutActionRow("power_settings_new", std::string(t.quit), PaletteColour(&AppPalette::danger),
                                               [this] { if (actions_.quit) actions_.quit(); }));
  actionsByLabel_.emplace_back(std::string(t.quit), quit);
  column_.pack_start(*quit, Gtk::PACK_SHRINK);
  // GTK 3 widgets start hidden, so everything packed since the column was emptied has to be shown
  // here.
  column_.show_all();
}

}  // namespace qv
