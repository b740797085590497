/*
 * Builds the advanced page from GTK rows and keeps it in step with the core tweaks. Data runs in a
 * loop: a control's callback starts one of the edits, edit() records and logs it, and the changed
 * tweaks come back through the coreTweaksProvider listener to show(), which writes them onto the
 * controls. Titles and messages take their own path, applyTexts(), which runs once in the
 * constructor and again when the widget's place in a window changes. shown_ holds the tweaks last
 * drawn, so an unchanged noise list is not rebuilt. Work left for the idle loop or a dialog's
 * answer is guarded by alive_ and is dropped once the screen is gone.
 */
#include "ui/settings/advanced/advanced_settings_screen.h"

#include <fmt/format.h>
#include <gtkmm/button.h>

#include "connection/controller/connection_controller.h"
#include "connection/controller/connection_providers.h"
#include "core/config/core_tweaks_notifier.h"
#include "core/config/values/cidr_prefix.h"
#include "shell/l10n/app_l.h"
#include "shell/startup/startup_duties.h"
#include "ui/kit/fonts.h"
#include "ui/kit/kit_texts.h"
#include "ui/kit/mono_caption.h"
#include "ui/settings/advanced/advanced_controls.h"
#include "ui/settings/advanced/advanced_edits.h"
#include "ui/settings/advanced/advanced_texts.h"
#include "ui/settings/advanced/labeled_text_field.h"
#include "ui/settings/geo/geo_databases_card.h"
#include "ui/settings/protection/protection_group.h"
#include "ui/settings/protection/transport_switching.h"
#include "ui/settings/validators/tweak_validators.h"

namespace qv {

namespace {

// The menu's callback gets an index into this array, and entry 0 is what an unlisted value shows
// as, so the order matters as well as the content.
constexpr const char* kPacketChoices[] = {"tlshello", "1-1", "1-2", "1-3"};
// Runs parallel to chips_: chip i belongs to provider i here. show() and applyTexts() both rely on
// that, so chips must be added in this order and never skipped.
constexpr DnsProvider kDnsProviders[] = {DnsProvider::cloudflare, DnsProvider::google, DnsProvider::quad9,
                                         DnsProvider::custom};

// Another valid stored value (a range such as 2-5) stays stored and shows as the first entry.
std::string packetsShownFor(const std::string& stored) {
  for (const char* choice : kPacketChoices)
    if (stored == choice) return stored;
  // rebuildPackets() compares this mapped name, not the stored text, so a change from "2-5" to
  // "tlshello" leaves the row as it is.
  return kPacketChoices[0];
}

// Hands the same widget back so that margins can be set inside an initializer list; ownership does
// not change.
Gtk::Widget* inset(Gtk::Widget& widget, int top = 6, int bottom = 6) {
  widget.set_margin_top(top);
  widget.set_margin_bottom(bottom);
  return &widget;
}

}  // namespace

// The order is fixed: create and pack every widget, set the texts, show the initial tweaks, and
// only then subscribe. applyTexts() and show() use the pointer members without null checks, so a
// new control must be created before those calls. The container is held by reference and must
// outlive the screen.
AdvancedSettingsScreen::AdvancedSettingsScreen(state::ProviderContainer& container,
                                               std::shared_ptr<GeoDatabaseUpdater> geoUpdater)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      container_(container),
      fragment_("", "", false, [this](bool on) { edit(setFragmentEnabled(container_, on)); }),
      mux_("", "", false, [this](bool on) { edit(setMuxEnabled(container_, on)); }),
      dnsFallback_("", {.size = 12.5, .lineHeight = 1.35, .colour = &AppPalette::warning}),
      keepDestination_("", "", false, [this](bool on) { edit(setKeepOriginalDestination(container_, on)); }),
      blockQuic_("", "", false, [this](bool on) { edit(setBlockTunnelledQuic(container_, on)); }) {
  set_name("AdvancedSettingsScreen");
  // One snapshot serves all the fields, so they start from the same state; the listener at the end
  // brings in whatever is current by then.
  const CoreTweaks initial = container_.read(coreTweaksProvider);
  pack_start(page_, Gtk::PACK_EXPAND_WIDGET);
  Gtk::Box& sections = page_.content();

  // Getting past blocking: fragmentation with its fine-tuning, then multiplexing with its own.
  length_ = Gtk::manage(new LabeledTextField({.value = initial.fragmentLength,
                                              .onChanged = [this](const std::string& text) {
                                                // Gets the text as typed. Trimming and the final
                                                // check happen in the setter, so the validator below
                                                // only decides what the field reports.
                                                edit(setFragmentLength(container_, text));
                                              },
                                              .label = std::string(kLengthLabel),
                                              .validator = isValidLengthRange,
                                              .hint = "100-200",
                                              .width = 130}));
  interval_ = Gtk::manage(new LabeledTextField({.value = initial.fragmentInterval,
                                                .onChanged = [this](const std::string& text) {
                                                  edit(setFragmentInterval(container_, text));
                                                },
                                                .label = std::string(kIntervalLabel),
                                                .validator = isValidDelayRange,
                                                .hint = "10-20",
                                                .width = 130}));
  noisesCaption_ = Gtk::manage(new MonoCaption(std::string(kNoisesLabel)));
  noisesCaption_->set_xalign(0);
  noiseBox_.pack_start(*noisesCaption_, Gtk::PACK_SHRINK);
  // The lines have a box of their own so that rebuildNoises() can empty it without touching the
  // caption above or the add button below.
  noiseBox_.pack_start(noiseLines_, Gtk::PACK_SHRINK);
  addNoise_ = Gtk::manage(new Gtk::Button());
  addNoise_->set_name("qv-add-noise");
  addNoise_->get_style_context()->add_class("qv-outlined-stadium");
  addNoise_->set_halign(Gtk::ALIGN_START);
  addNoiseLabel_ = Gtk::manage(new PaletteLabel("", {.size = 13.5, .weight = 600}));
  addNoise_->add(*addNoiseLabel_);
  addNoise_->signal_clicked().connect([this] { addNoise(); });
  noiseBox_.pack_start(*addNoise_, Gtk::PACK_SHRINK);
  fragmentBlock_ = Gtk::manage(
      new TitledBlock("", {inset(packetsBox_), inset(*length_), inset(*interval_), inset(noiseBox_, 10, 4)}));
  // No validator here: digitsOnly filters the typing and the setter clamps the number, so 5000 is
  // stored as 1024 and comes back into the field through show().
  concurrency_ = Gtk::manage(new LabeledTextField({.value = std::to_string(initial.muxConcurrency),
                                                   .onChanged = [this](const std::string& text) {
                                                     edit(setMuxConcurrency(container_, text));
                                                   },
                                                   .label = std::string(kConcurrencyLabel),
                                                   .hint = "8",
                                                   .width = 90,
                                                   .keyboard = Gtk::INPUT_PURPOSE_DIGITS,
                                                   .digitsOnly = true}));
  xudp_ = Gtk::manage(new LabeledTextField({.value = std::to_string(initial.xudpConcurrency),
                                            .onChanged = [this](const std::string& text) {
                                              edit(setXudpConcurrency(container_, text));
                                            },
                                            .label = std::string(kXudpConcurrencyLabel),
                                            .hint = "16",
                                            .width = 90,
                                            .keyboard = Gtk::INPUT_PURPOSE_DIGITS,
                                            .digitsOnly = true}));
  muxBlock_ = Gtk::manage(new TitledBlock("", {inset(*concurrency_), inset(*xudp_)}));
  bypass_.addRow(fragment_);
  bypass_.addRow(*fragmentBlock_);
  bypass_.rows().pack_start(*settingsDivider(14), Gtk::PACK_SHRINK);
  bypass_.addRow(mux_);
  bypass_.addRow(*muxBlock_);
  // Keeps show_all_children() below from revealing the blocks; their visibility belongs to show(),
  // which ties it to the two switches.
  for (Gtk::Widget* block : {static_cast<Gtk::Widget*>(fragmentBlock_), static_cast<Gtk::Widget*>(muxBlock_)})
    block->set_no_show_all(true);
  sections.pack_start(bypass_, Gtk::PACK_SHRINK);

  // The cast is unchecked, so protectionGroup() has to go on returning a ProtectionGroup.
  protection_ = static_cast<ProtectionGroup*>(protectionGroup(container_));
  sections.pack_start(*protection_, Gtk::PACK_SHRINK);

  // DNS: one chip per resolver, the custom address under them.
  for (DnsProvider provider : kDnsProviders) {
    // The provider is captured by value because the loop variable is gone when the chip is
    // clicked.
    auto* chip = Gtk::manage(new DnsChoiceChip("", provider == initial.dnsProvider,
                                               [this, provider] { edit(setDnsProvider(container_, provider)); }));
    chips_.push_back(chip);
    chipFlow_.append(*chip);
  }
  dns_.addRow(chipFlow_);
  customDns_ = Gtk::manage(new LabeledTextField({.value = initial.customDns,
                                                 .onChanged = [this](const std::string& text) {
                                                   edit(setCustomDns(container_, text));
                                                 },
                                                 .validator = isBlankOrIpAddress}));
  customDns_->set_margin_top(12);
  // Visible only while the custom resolver is chosen, which show() decides; the same holds for the
  // note below.
  customDns_->set_no_show_all(true);
  dns_.addRow(*customDns_);
  dnsFallback_.set_xalign(0);
  dnsFallback_.set_line_wrap(true);
  dnsFallback_.set_margin_top(8);
  dnsFallback_.set_no_show_all(true);
  dns_.addRow(dnsFallback_);
  sections.pack_start(dns_, Gtk::PACK_SHRINK);

  // Shows itself only while a geo database set is known.
  geoCard_ = geoDatabasesCard(container_, std::move(geoUpdater));
  sections.pack_start(*geoCard_, Gtk::PACK_SHRINK);

  toggles_.addRow(keepDestination_);
  toggles_.rows().pack_start(*settingsDivider(14), Gtk::PACK_SHRINK);
  toggles_.addRow(blockQuic_);
  sections.pack_start(toggles_, Gtk::PACK_SHRINK);

  // The future is kept so that a caller can wait for the reset; a second tap replaces it with the
  // newer one.
  reset_ = Gtk::manage(new SettingsNavRow({.icon = "restart_alt",
                                           .title = "",
                                           .tap = [this] { lastReset_ = resetAdvancedToRecommended(*this, container_); },
                                           .chevron = false}));
  reconnect_ = Gtk::manage(new SettingsNavRow({.icon = "refresh",
                                               .title = "",
                                               .tap =
                                                   [this] {
                                                     auto restart = container_.read(reconnectToApplyPortProvider);
                                                     logFailureOf(restart(ConnectSource::advancedSettings),
                                                                  "reconnect to apply advanced settings")
                                                         .detach();
                                                   },
                                               .chevron = false}));
  // The row's children are shown before the flag below is set, because show_all passes over a
  // widget with that flag together with everything inside it. The later set_visible(true) shows
  // only the row itself and would otherwise reveal an empty one.
  reconnect_->show_all_children();
  reconnect_->set_no_show_all(true);
  footerGroup_ = Gtk::manage(new SettingsGroup(std::nullopt, {reset_, reconnect_}));
  footer_.pack_start(*footerGroup_, Gtk::PACK_SHRINK);
  sections.pack_start(footer_, Gtk::PACK_SHRINK);

  // Reaches only what is packed by now. The packets row and the noise lines are made later, so
  // their rebuild methods show them themselves.
  show_all_children();
  // shown_ is still empty here, so this call sets texts only and leaves the noise list to
  // show(initial).
  applyTexts();
  show(initial);

  // Firing at once repeats show() with the current value, which closes the gap between the
  // snapshot and the subscription. Equal noises and packets are not rebuilt by the repeat.
  watches_.push_back(container_.listen(
      coreTweaksProvider, [this](const CoreTweaks& tweaks) { show(tweaks); }, {.fireImmediately = true}));
  watches_.push_back(container_.listen(
      connectionControllerProvider,
      [this](const VpnStatus& status) {
        // Set along with the visibility because reconnectButton() answers from this flag.
        connected_ = status.status == ConnectionStatus::connected;
        reconnect_->set_visible(connected_);
      },
      {.fireImmediately = true}));
}

// Pending idle callbacks and an open noise dialog hold guards from alive_, so it is invalidated
// first; then the listeners are cancelled, so no provider change can call show() on widgets being
// torn down.
AdvancedSettingsScreen::~AdvancedSettingsScreen() {
  alive_.invalidate();
  for (auto& w : watches_) w.cancel();
}

Gtk::Widget* advancedSettingsScreen(state::ProviderContainer& container) {
  return Gtk::manage(new AdvancedSettingsScreen(container, container.read(geoDatabaseUpdaterProvider)));
}

// The language is looked up for this widget on each call and not cached, so a call after the
// screen has moved can give other texts.
const AdvancedTexts& AdvancedSettingsScreen::texts() const { return advancedTexts.pick(kitAppL(*this)); }

// The constructor runs before the screen has a parent. Setting the texts again once it joins a
// window lets them follow that window's language.
void AdvancedSettingsScreen::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Box::on_hierarchy_changed(previousToplevel);
  applyTexts();
}

// Can run any number of times: it writes texts into existing widgets and leaves values and
// visibility alone. Only the noise lines are made anew.
void AdvancedSettingsScreen::applyTexts() {
  const AdvancedTexts& t = texts();
  page_.setTitle(std::string(t.title));
  if (bypass_.caption()) bypass_.caption()->setCaption(std::string(t.sectionBypass));
  fragment_.setTitle(std::string(t.fragmentation));
  fragment_.setSubtitle(std::string(t.fragmentationSubtitle));
  mux_.setTitle(std::string(t.multiplexing));
  mux_.setSubtitle(std::string(t.multiplexingSubtitle));
  for (TitledBlock* block : {fragmentBlock_, muxBlock_}) {
    // The block's button carries the title as its first label.
    if (auto* row = dynamic_cast<Gtk::Box*>(block->button().get_child())) {
      for (Gtk::Widget* child : row->get_children()) {
        // An icon glyph may pass the label cast too; it is passed over so that the title does not
        // overwrite the symbol.
        if (auto* label = dynamic_cast<PaletteLabel*>(child); label && !dynamic_cast<IconGlyph*>(child)) {
          label->setText(std::string(t.fineTuning));
          break;
        }
      }
    }
  }
  // setTexts takes label, error and hint together, so the untranslated label and hint are repeated
  // from the constructor; change them in both places.
  length_->setTexts(std::string(kLengthLabel), std::string(t.rangeError), "100-200");
  interval_->setTexts(std::string(kIntervalLabel), std::string(t.rangeError), "10-20");
  // The error text is empty because the two concurrency fields have no validator that could refuse
  // a text.
  concurrency_->setTexts(std::string(kConcurrencyLabel), "", "8");
  xudp_->setTexts(std::string(kXudpConcurrencyLabel), "", "16");
  addNoiseLabel_->setText(std::string(t.addNoise));
  if (dns_.caption()) dns_.caption()->setCaption(std::string(kDnsSectionTitle));
  for (std::size_t i = 0; i < chips_.size(); ++i) {
    auto* label = dynamic_cast<PaletteLabel*>(chips_[i]->surface().get_child());
    if (label) label->setText(dnsPresetLabel(kDnsProviders[i], t));
  }
  customDns_->setTexts("", std::string(t.customDnsError), std::string(t.customDnsHint));
  dnsFallback_.setText(std::string(t.customDnsFallback));
  if (toggles_.caption()) toggles_.caption()->setCaption(std::string(t.sectionToggles));
  keepDestination_.setTitle(std::string(t.keepDestination));
  keepDestination_.setSubtitle(std::string(t.keepDestinationSubtitle));
  blockQuic_.setTitle(std::string(t.blockQuic));
  blockQuic_.setSubtitle(std::string(t.blockQuicSubtitle));
  reset_->layout().title().setText(std::string(t.reset));
  reconnect_->layout().title().setText(std::string(t.reconnect));
  // The delete tooltips and the "no noises" text are set only when the lines are built, so a new
  // language needs new lines.
  if (shown_) rebuildNoises(shown_->noises);
}

// Draws one state of the tweaks. It runs after each stored change, including those this screen
// started, so it must not start an edit itself.
void AdvancedSettingsScreen::show(const CoreTweaks& tweaks) {
  const bool first = !shown_;
  fragment_.setValue(tweaks.fragmentEnabled);
  fragmentBlock_->set_visible(tweaks.fragmentEnabled);
  rebuildPackets(packetsShownFor(tweaks.fragmentPackets));
  length_->setValue(tweaks.fragmentLength);
  interval_->setValue(tweaks.fragmentInterval);
  // The test for the first call comes first because shown_ is empty then and must not be
  // dereferenced.
  if (first || shown_->noises != tweaks.noises) rebuildNoises(tweaks.noises);
  mux_.setValue(tweaks.muxEnabled);
  muxBlock_->set_visible(tweaks.muxEnabled);
  concurrency_->setValue(std::to_string(tweaks.muxConcurrency));
  xudp_->setValue(std::to_string(tweaks.xudpConcurrency));
  for (std::size_t i = 0; i < chips_.size(); ++i) chips_[i]->setSelected(kDnsProviders[i] == tweaks.dnsProvider);
  const bool custom = tweaks.dnsProvider == DnsProvider::custom;
  customDns_->set_visible(custom);
  customDns_->setValue(tweaks.customDns);
  dnsFallback_.set_visible(custom && !customDnsAddress(tweaks.customDns));
  keepDestination_.setValue(tweaks.keepOriginalDestination);
  blockQuic_.setValue(tweaks.blockTunnelledQuic);
  // Assigned last, since the noise comparison above needs the previous state.
  shown_ = tweaks;
}

// get_visible() reads the widget's own flag, so this is true even when the field is scrolled out
// of view.
bool AdvancedSettingsScreen::showsCustomDns() const { return customDns_->get_visible(); }
bool AdvancedSettingsScreen::showsDnsFallbackNote() const { return dnsFallback_.get_visible(); }

void AdvancedSettingsScreen::rebuildPackets(const std::string& shown) {
  // Keeps the existing row when its label would not change, so an edit elsewhere on the page does
  // not replace it.
  if (packets_ && shown == packetsShown_) return;
  packetsShown_ = shown;
  if (packets_) {
    // Out of the menu's own handler: the row that opened it goes.
    Gtk::Widget* old = packets_;
    // The row is managed and its box holds it, so removal destroys it; packets_ must not be used
    // again until it is assigned below.
    packetsBox_.remove(*old);
  }
  std::vector<std::string> labels(std::begin(kPacketChoices), std::end(kPacketChoices));
  std::size_t current = 0;
  for (std::size_t i = 0; i < labels.size(); ++i)
    if (labels[i] == shown) current = i;
  packets_ = Gtk::manage(new ChoiceRowBase("", std::string(kPacketsLabel), labels, current, [this](std::size_t i) {
    const std::string chosen = kPacketChoices[i];
    // Storing the choice leads through show() back to rebuildPackets(), which destroys this very
    // row. Waiting for the idle loop lets the row's handler return first, and the guard covers a
    // screen closed in between.
    Glib::signal_idle().connect_once(alive_.handle().guard([this, chosen] { edit(setFragmentPackets(container_, chosen)); }));
  }));
  packetsBox_.pack_start(*packets_, Gtk::PACK_SHRINK);
  // Comes before the alignment, which hides the icon; the other way round, show_all would have to
  // be kept from bringing it back.
  packets_->show_all();
  alignPacketsRow();
}

// The choice is one of the fine-tuning's labelled controls: its title starts where the fields'
// labels start, with no room kept for an icon it does not have.
void AdvancedSettingsScreen::alignPacketsRow() {
  // A row whose child is of another type keeps its default margins.
  auto* layout = dynamic_cast<SettingsRowLayout*>(packets_->get_child());
  if (!layout) return;
  layout->set_margin_start(0);
  layout->set_margin_end(0);
  layout->set_margin_top(4);
  layout->set_margin_bottom(4);
  layout->icon().set_margin_end(0);
  // Without this flag a later show_all on the page would bring the hidden icon back.
  layout->icon().set_no_show_all(true);
  layout->icon().hide();
}

// Replaces all the lines instead of patching them, which keeps each delete button's index equal to
// its position in the list.
void AdvancedSettingsScreen::rebuildNoises(const std::vector<NoiseEntry>& noises) {
  const AdvancedTexts& t = texts();
  // get_children() returns a copy, so removing inside the loop is fine. The lines are managed and
  // die here, so the raw pointers to their parts are cleared right after.
  for (Gtk::Widget* child : noiseLines_.get_children()) noiseLines_.remove(*child);
  noiseTexts_.clear();
  noiseDeletes_.clear();
  emptyNoises_ = nullptr;
  if (noises.empty()) {
    emptyNoises_ = Gtk::manage(new PaletteLabel(std::string(t.noNoises), {.size = 12.5, .colour = &AppPalette::textMuted}));
    emptyNoises_->set_xalign(0);
    noiseLines_.pack_start(*emptyNoises_, Gtk::PACK_SHRINK);
  }
  for (std::size_t i = 0; i < noises.size(); ++i) {
    const auto& n = noises[i];
    auto* line = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    auto* text = Gtk::manage(new PaletteLabel(fmt::format("{} · {} · {}", toString(n.type), n.packet, n.delay),
                                              {.size = 12.5, .family = std::string(kMonoFontFamily)}));
    text->set_xalign(0);
    // Shortening in the middle keeps the type at the start and the delay at the end readable when
    // the packet is long.
    text->set_ellipsize(Pango::ELLIPSIZE_MIDDLE);
    text->set_hexpand(true);
    auto* remove = Gtk::manage(new Gtk::Button());
    remove->set_name("qv-noise-delete");
    remove->get_style_context()->add_class("qv-round-tap");
    remove->set_relief(Gtk::RELIEF_NONE);
    remove->set_tooltip_text(std::string(t.deleteNoise));
    remove->add(*Gtk::manage(new IconGlyph("close", 18, &AppPalette::textMuted)));
    const auto index = static_cast<std::ptrdiff_t>(i);
    remove->signal_clicked().connect([this, index] {
      Glib::signal_idle().connect_once(alive_.handle().guard([this, index] { edit(removeNoiseEntry(container_, index)); }));
    });
    line->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
    line->pack_start(*remove, Gtk::PACK_SHRINK);
    noiseLines_.pack_start(*line, Gtk::PACK_SHRINK);
    noiseTexts_.push_back(text);
    noiseDeletes_.push_back(remove);
  }
  noiseLines_.show_all();
}

std::vector<std::string> AdvancedSettingsScreen::shownNoises() const {
  std::vector<std::string> out;
  for (const auto* text : noiseTexts_) out.push_back(text->plainText());
  return out;
}

// The same future is kept for waiting and passed on for logging. A newer edit replaces lastEdit_,
// so it stands for the latest one only.
void AdvancedSettingsScreen::edit(async::Future<bool> change) {
  lastEdit_ = change;
  logFailureOf(change, "advanced setting change").detach();
}

void AdvancedSettingsScreen::addNoise() {
  // The screen and its alive handle are passed as parameters because a coroutine copies its
  // parameters into its frame. Captures would live in this local lambda, which is gone once
  // addNoise() returns while the dialog is still open.
  auto run = [](AdvancedSettingsScreen* self, async::AliveHandle alive) -> async::Future<void> {
    auto answer = showAddNoiseDialog(*self, self->texts());
    const std::optional<NoiseEntry> entry = co_await answer;
    // A cancelled dialog gives no entry, and the screen may have closed while it was open; self is
    // not touched until both are ruled out.
    if (!entry || !alive) co_return;
    self->edit(addNoiseEntry(self->container_, *entry));
  };
  run(this, alive_.handle()).detach();
}

}  // namespace qv
