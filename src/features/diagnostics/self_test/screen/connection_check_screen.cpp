/*
 * Builds the connection check page from the self-test state and the connection status. A change in
 * either schedules one rebuild for when the loop is idle, and that rebuild deletes the old content
 * and makes it anew, so the widget pointers kept in members hold only until the next one. Presses
 * go out through the self-test notifier, the route callback or the verdict's own action, and a
 * run's progress comes back through the listened state. Nothing is built until the page is
 * realized, since its language is read from where it is shown.
 */
#include "features/diagnostics/self_test/screen/connection_check_screen.h"

#include "auth/session/session_controller.h"
#include "connection/controller/connection_controller.h"
#include "features/diagnostics/report/save_report_controls.h"
#include "features/diagnostics/self_test/screen/connection_check_texts.h"
#include "features/diagnostics/self_test/screen/self_test_step_row.h"
#include "features/diagnostics/self_test/self_test_controller.h"
#include "features/support/state/support_state.h"
#include "platform/async/launch.h"
#include "shell/l10n/app_l.h"
#include "ui/kit/badges.h"
#include "ui/kit/notice_card.h"
#include "ui/kit/settings_rows.h"

namespace qv {

namespace {

// Gives a pointer to the palette's field, not a colour value, so the caller can wrap it in a
// PaletteColour and derive shades from it.
Argb AppPalette::* toneColour(VerdictTone tone) {
  switch (tone) {
    case VerdictTone::success: return &AppPalette::success;
    case VerdictTone::warning: return &AppPalette::warning;
    case VerdictTone::danger: return &AppPalette::danger;
  }
  // Reached only by a value outside the three enumerators, which is then shown as a warning.
  return &AppPalette::warning;
}

// Wraps between words and, where a single word is too long for the line, inside it. The limit of
// 48 characters caps the natural width, so a long text grows downwards instead of asking for one
// wide line.
PaletteLabel* wrappedLabel(std::string text, PaletteTextStyle style) {
  auto* label = Gtk::manage(new PaletteLabel(std::move(text), style));
  label->set_xalign(0);
  label->set_line_wrap(true);
  label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  label->set_max_width_chars(48);
  return label;
}

// A card tinted in the tone: its fill and outline, the title in the tone, then the children.
Gtk::Widget* tonedCard(VerdictTone tone, const std::string& title, const std::string& text,
                       const std::vector<Gtk::Widget*>& extras) {
  const PaletteColour colour(toneColour(tone));
  auto* card = Gtk::manage(new TintedSurface({.fill = colour.withOpacity(0.10), .outline = colour.withOpacity(0.40)}));
  card->setInsets(16, 16);
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10));
  column->pack_start(*wrappedLabel(title, {.size = 16, .weight = 700, .colour = colour}), Gtk::PACK_SHRINK);
  column->pack_start(*wrappedLabel(text, {.size = 13.5, .lineHeight = 1.4, .colour = &AppPalette::textSecondary}),
                     Gtk::PACK_SHRINK);
  // Extras appear below the text in the order given; each is dereferenced, so the list must hold
  // no null.
  for (Gtk::Widget* extra : extras) column->pack_start(*extra, Gtk::PACK_SHRINK);
  card->add(*column);
  card->show_all();
  return card;
}

}  // namespace

// Each line numbered "1.", "2.", … in bold before the line itself, trimmed.
Gtk::Widget* NumberedSteps(const std::vector<std::string>& lines) {
  auto* list = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6));
  int n = 0;
  for (const std::string& line : lines) {
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
    auto* number = Gtk::manage(new PaletteLabel(std::to_string(++n) + ".", {.size = 13.5, .weight = 700, .lineHeight = 1.4}));
    // Keeps the number beside the first line when the step's text wraps over several.
    number->set_valign(Gtk::ALIGN_START);
    row->pack_start(*number, Gtk::PACK_SHRINK);
    row->pack_start(*wrappedLabel(line, {.size = 13.5, .lineHeight = 1.4}), Gtk::PACK_EXPAND_WIDGET);
    list->pack_start(*row, Gtk::PACK_SHRINK);
  }
  return list;
}

VerdictActionButton::VerdictActionButton(const std::string& icon, std::string label, std::function<void()> action)
    : PrimaryButton(std::move(label), std::move(action)) {
  set_name("VerdictActionButton");
  setIcon(icon);
}

// A run in progress is tested before the verdict, so a repeated run with an old verdict still set
// reads as checking, not as "check again". The action is handed to the base only when no run goes
// on and the VPN is connected; otherwise the base gets an empty function.
SelfTestRunButton::SelfTestRunButton(Form form, const SelfTestState& state, bool connected, AppLanguage language,
                                     std::function<void()> run)
    : BusyLabelButton(std::string(state.running          ? connectionCheckTexts.pick(language).checking
                                  : state.verdict        ? connectionCheckTexts.pick(language).checkAgain
                                                         : connectionCheckTexts.pick(language).checkConnection),
                      !state.running && connected ? std::move(run) : std::function<void()>(), false),
      form_(form) {
  set_name(form == Form::primary ? "SelfTestRunButton" : "SelfTestRunButtonCompact");
  setIcon(form == Form::primary ? "play_arrow" : "refresh");
  // While a run goes on the primary form reads "Checking…" beside a small spinner.
  if (form == Form::primary && state.running) setIconSpinning(true);
}

// The primary form shows being disabled by swapping its fill and text colours, the compact one
// keeps its colours and fades to half opacity.
void SelfTestRunButton::applyLook(bool enabled) {
  if (form_ == Form::primary) {
    surface_.setLook({.fill = enabled ? PaletteColour(&AppPalette::textPrimary) : PaletteColour(&AppPalette::surfaceHigh),
                      .radius = 999});
    label_.setStyle({.size = 13.5, .weight = 600,
                     .colour = enabled ? PaletteColour(&AppPalette::background) : PaletteColour(&AppPalette::textMuted)});
    return;
  }
  surface_.setLook({.outline = PaletteColour(&AppPalette::borderStrong), .outlineWidth = 1, .radius = 999});
  label_.setStyle({.size = 13.5, .weight = 600, .colour = &AppPalette::textPrimary});
  surface_.set_opacity(enabled ? 1.0 : 0.5);
}

ConnectionCheckScreen::ConnectionCheckScreen(state::ProviderContainer& container, GoToRoute go)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), container_(container), go_(std::move(go)) {
  set_name("ConnectionCheckScreen");
  pack_start(page_, Gtk::PACK_EXPAND_WIDGET);
  // The listeners only schedule; the first build comes from the realize signal connected below.
  watches_.push_back(container_.listen(selfTestStateProvider, [this](const SelfTestState&) { scheduleRebuild(); }));
  // Of the status only whether it is connected counts: other changes leave the page as it is.
  watches_.push_back(container_.listen(
      connectionControllerProvider.select([](const VpnStatus& s) { return s.status == ConnectionStatus::connected; }),
      [this](const bool&) { scheduleRebuild(); }));
  // The texts follow the language of the place the page is shown in.
  signal_realize().connect([this] { rebuild(); });
  show_all_children();
}

// Read afresh at each call, so a rebuild uses the status at the time it runs, not the one that
// scheduled it.
bool ConnectionCheckScreen::connected() const {
  return container_.read(connectionControllerProvider).status == ConnectionStatus::connected;
}

void ConnectionCheckScreen::scheduleRebuild() {
  // A change can come from a press of a button that the rebuild replaces: the page is built
  // again once the handler has returned.
  if (rebuildPending_) return;
  // Further changes before the idle call find this set and add nothing: three changes in a row
  // give one rebuild, which reads the latest state.
  rebuildPending_ = true;
  // The slot is made with mem_fun on a trackable widget, so it becomes empty if the screen is
  // destroyed first and the waiting call then does nothing. A lambda capturing this would not have
  // that protection.
  Glib::signal_idle().connect_once(sigc::mem_fun(*this, &ConnectionCheckScreen::rebuild));
}

void ConnectionCheckScreen::rebuild() {
  // Cleared before the early return; otherwise a rebuild skipped on an unrealized page would leave
  // the flag set and block every later one.
  rebuildPending_ = false;
  // Nothing is lost by skipping: realizing the page rebuilds it from the state of that moment.
  if (!get_realized()) return;
  const AppLanguage language = appLanguageOf(appLOf(*this));
  const ConnectionCheckTexts& t = connectionCheckTexts.pick(language);
  const SelfTestState state = container_.read(selfTestStateProvider);
  const bool online = connected();
  // During a repeated run the old verdict can still be in the state; it is then hidden and the
  // primary button stands in the card's place.
  const bool showVerdict = state.verdict && !state.running;

  Gtk::Box& content = page_.content();
  content.set_orientation(Gtk::ORIENTATION_VERTICAL);
  // get_children returns a vector of its own, so the loop is not disturbed as each deleted child
  // leaves the box.
  for (Gtk::Widget* child : content.get_children()) delete child;
  // All of these pointed into the widgets just deleted. Clearing them together means that a part
  // not made below reads as absent and never as a stale pointer.
  connectFirst_ = verdictCard_ = nullptr;
  action_ = connect_ = nullptr;
  support_ = nullptr;
  save_ = nullptr;
  run_ = nullptr;
  rows_.clear();
  steps_.clear();
  verdictTitle_.clear();
  verdictText_.clear();
  verdictTone_.reset();

  page_.setTitle(std::string(t.pageTitle));
  content.pack_start(*wrappedLabel(std::string(t.lead), {.size = 14, .lineHeight = 1.45, .colour = &AppPalette::textSecondary}),
                     Gtk::PACK_SHRINK);
  if (!online) {
    connect_ = Gtk::manage(new VerdictActionButton("power_settings_new", std::string(t.goToConnecting), [this] {
      if (go_) go_("/");
    }));
    connectFirst_ = tonedCard(VerdictTone::warning, std::string(t.connectFirstTitle), std::string(t.connectFirstText), {connect_});
    connectFirst_->set_name("ConnectFirstCard");
    content.pack_start(*connectFirst_, Gtk::PACK_SHRINK);
  }
  // The notifier is looked up at the press. The run is spawned without being awaited here, and its
  // progress reaches the page through the listener on selfTestStateProvider.
  const auto run = [this] { async::spawn(container_.read(selfTestStateProvider.notifier())->runSelfTest()); };
  // Each rebuild makes exactly one run button: the primary one here when no verdict is shown, or
  // the compact one below the rows when the card takes this place.
  if (showVerdict) {
    verdictCard_ = verdictCardFor(state, language);
    content.pack_start(*verdictCard_, Gtk::PACK_SHRINK);
  } else {
    run_ = Gtk::manage(new SelfTestRunButton(SelfTestRunButton::Form::primary, state, online, language, run));
    content.pack_start(*run_, Gtk::PACK_SHRINK);
  }
  if (!state.rows.empty()) {
    content.pack_start(*Gtk::manage(new SectionHeader(std::string(t.whatWasChecked))), Gtk::PACK_SHRINK);
    auto* group = Gtk::manage(new SettingsGroup(std::nullopt));
    for (const SelfTestRow& row : state.rows) {
      auto* line = Gtk::manage(new SelfTestStepRow(row, state.verdict, state.interceptors, language));
      rows_.push_back(line);
      group->addRow(*line);
    }
    content.pack_start(*group, Gtk::PACK_SHRINK);
  }
  if (showVerdict) {
    run_ = Gtk::manage(new SelfTestRunButton(SelfTestRunButton::Form::compact, state, online, language, run));
    content.pack_start(*run_, Gtk::PACK_SHRINK);
  }
  // New GTK 3 widgets start hidden, and the constructor's show_all_children ran before these
  // existed.
  content.show_all();
}

// Needs state.verdict to be set, since it is dereferenced unchecked; rebuild calls this only when
// showVerdict holds. Besides returning the card it fills the verdict, step and button members,
// which rebuild has just cleared. The extras stack up as steps, remedy, then support or save.
Gtk::Widget* ConnectionCheckScreen::verdictCardFor(const SelfTestState& state, AppLanguage language) {
  const ConnectionCheckTexts& t = connectionCheckTexts.pick(language);
  const SelfTestVerdict verdict = *state.verdict;
  const auto bypass = firstRouteBypass(state.rows);
  const VerdictCardContent card = verdictCardContent(verdict, hasCaveat(state), language, bypass);
  verdictTitle_ = card.title;
  verdictText_ = card.text;
  verdictTone_ = card.tone;
  std::vector<Gtk::Widget*> extras;
  if (verdict == SelfTestVerdict::machineBlocksEgress) {
    steps_ = {std::string(t.blockedStep1), std::string(t.blockedStep2), std::string(t.blockedStep3)};
    extras.push_back(NumberedSteps(steps_));
  }
  // With no bypass found the last argument is false. Not every verdict has a remedy; without one
  // action_ stays null.
  if (auto action = verdictAction(verdict, language, bypass && bypass->viaVpnAdapter)) {
    // The action's function is copied into the handler, because the local it comes from is gone by
    // the time of a press.
    action_ = Gtk::manage(new VerdictActionButton(action->icon, action->label, [this, run = action->run] {
      run(*this, container_, go_);
    }));
    extras.push_back(action_);
  }
  // Decides the last button: exactly one of support_ and save_ is set on a card, the other stays
  // null.
  const bool guest = container_.read(guestLinksProvider).has_value();
  if (!guest) {
    support_ = Gtk::manage(new SecondaryButton(std::string(t.sendToSupport), [this] {
      const SelfTestState now = container_.read(selfTestStateProvider);
      if (!now.verdict) return;
      // Built from the state at the press, which may be newer than the card; with no verdict left
      // the press does nothing. The summary is stored before the route changes, so it is already
      // there when the support page opens.
      container_.read(pendingSupportDiagnosticsProvider.notifier())->set(selfTestSummary(*now.verdict, now.rows));
      if (go_) go_("/support");
    }));
    support_->setIcon("support_agent");
    extras.push_back(support_);
  } else {
    // The summary is likewise built at the press, but a missing verdict only leaves it out and the
    // report is still saved. The screen is passed for the texts because the new button is in no
    // window yet. A rebuild may delete this button during a save, which its coroutine checks for
    // before touching it again.
    save_ = Gtk::manage(new SaveReportButton(
        container_,
        [this]() -> std::optional<std::string> {
          const SelfTestState now = container_.read(selfTestStateProvider);
          if (!now.verdict) return std::nullopt;
          return selfTestSummary(*now.verdict, now.rows);
        },
        *this));
    extras.push_back(save_);
  }
  Gtk::Widget* widget = tonedCard(card.tone, card.title, card.text, extras);
  widget->set_name("SelfTestVerdictCard");
  return widget;
}

}  // namespace qv
