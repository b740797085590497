/*
 * Lets the user choose between VPN and direct for traffic that no category matches. The section
 * waits for its texts, builds two tiles and then follows two values of the routing profile:
 * whether the default is direct, and whether anything is tunnelled. Both watches end in show(),
 * which sets the tiles and the text under them. A tap only writes to the profile; the tiles change
 * when that edit comes back through the watches.
 */
#include "features/routing/screen/everything_else_section.h"

#include "features/routing/pieces/blending_surface.h"
#include "features/routing/pieces/routing_pieces.h"
#include "features/routing/pieces/rule_action_icon.h"
#include "features/routing/pieces/rule_action_style.h"
#include "features/routing/profile/routing_profile_notifier.h"
#include "features/routing/profile/routing_queries.h"
#include "features/routing/screen/screen_texts.h"
#include "platform/async/launch.h"
#include "shell/l10n/app_l.h"
#include "ui/kit/buttons.h"
#include "ui/kit/motion.h"

namespace qv {

// ---- TrafficModeOption ----

TrafficModeOption::TrafficModeOption(RuleAction action, std::string title, std::string subtitle)
    : action_(action), title_(std::move(title), {.size = 14, .weight = 700}),
      subtitle_(std::move(subtitle), {.size = 12, .lineHeight = 1.3, .colour = &AppPalette::textMuted}) {
  set_name("TrafficModeOption");
  clearButtonChrome(*this);
  surface_ = Gtk::manage(new BlendingSurface());
  surface_->setInsets(14, 14);
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6));
  auto* top = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0));
  icon_ = Gtk::manage(new RuleActionIcon(action, 32));
  leading_.add(*icon_, "icon");
  // The lock's box has the same 32 pixels as the action icon, so swapping one for the other does
  // not shift the tile's layout.
  auto* lock = Gtk::manage(new Gtk::Box());
  lock->set_size_request(32, 32);
  auto* lockGlyph = Gtk::manage(new IconGlyph("lock_outline", 18, &AppPalette::textMuted));
  lockGlyph->set_halign(Gtk::ALIGN_CENTER);
  lockGlyph->set_valign(Gtk::ALIGN_CENTER);
  lock->pack_start(*lockGlyph, Gtk::PACK_EXPAND_WIDGET);
  leading_.add(*lock, "lock");
  leading_.set_halign(Gtk::ALIGN_START);
  top->pack_start(leading_, Gtk::PACK_SHRINK);
  radio_.set_transition_type(Gtk::STACK_TRANSITION_TYPE_CROSSFADE);
  radio_.set_transition_duration(180);
  radio_.add(*Gtk::manage(new IconGlyph("radio_button_unchecked", 20, &AppPalette::textFaint)), "unchecked");
  checked_ = Gtk::manage(new IconGlyph("radio_button_checked", 20));
  radio_.add(*checked_, "checked");
  radio_.set_valign(Gtk::ALIGN_START);
  top->pack_end(radio_, Gtk::PACK_SHRINK);
  column->pack_start(*top, Gtk::PACK_SHRINK);
  title_.set_xalign(0);
  title_.set_margin_top(4);
  title_.set_line_wrap(true);
  column->pack_start(title_, Gtk::PACK_SHRINK);
  subtitle_.set_xalign(0);
  subtitle_.set_line_wrap(true);
  column->pack_start(subtitle_, Gtk::PACK_SHRINK);
  surface_->add(*column);
  add(*surface_);
  atk_object_set_role(gtk_widget_get_accessible(GTK_WIDGET(gobj())), ATK_ROLE_RADIO_BUTTON);
  // The handler looks up onTap_ at each click, so setState can replace the action without
  // reconnecting. A locked tile stays a sensitive button; an empty onTap_ is what makes its clicks
  // do nothing.
  signal_clicked().connect([this] {
    if (onTap_) onTap_();
  });
  show_all();
}

void TrafficModeOption::setState(bool selected, bool enabled, std::function<void()> onTap) {
  // Compared before the fields are overwritten, since the result decides below whether the surface
  // blends.
  const bool changed = selected != selected_ || enabled != enabled_;
  selected_ = selected;
  enabled_ = enabled;
  onTap_ = std::move(onTap);
  auto style = get_style_context();
  if (onTap_) {
    style->add_class("qv-pointer-cursor");
  } else {
    style->remove_class("qv-pointer-cursor");
  }
  // The first look is set at once: there is no earlier one to blend from. A call that changes
  // neither flag also skips the blend.
  refreshLook(changed && looked_);
}

void TrafficModeOption::on_style_updated() {
  Gtk::Button::on_style_updated();
  refreshLook(false);
}

void TrafficModeOption::refreshLook(bool blend) {
  const AppL* l10n = findAppLOf(*this);
  // Without the app's texts in reach the look cannot be worked out, and looked_ stays false, so
  // the first real look still appears without a blend.
  if (l10n == nullptr) return;
  looked_ = true;
  const AppPalette& palette = paletteOf(*this);
  const RuleActionStyle style = ruleActionStyle(action_, palette, *l10n);
  surface_->moveTo(actionTileLook(style, palette, selected_, 0.10, 16), blend);
  PaletteTextStyle checkedStyle = checked_->textStyle();
  checkedStyle.colour = style.colour;
  checked_->setStyle(checkedStyle);
  // Set before the visible child changes, because the stack uses the duration in force when the
  // switch starts.
  radio_.set_transition_duration(animationsDisabled(*this) ? 0 : 180);
  radio_.set_visible_child(selected_ ? "checked" : "unchecked");
  leading_.set_visible_child(enabled_ ? "icon" : "lock");
  set_opacity(enabled_ ? 1.0 : 0.55);
  AtkObject* accessible = gtk_widget_get_accessible(GTK_WIDGET(gobj()));
  atk_object_notify_state_change(accessible, ATK_STATE_CHECKED, selected_);
}

// ---- EverythingElseSection ----

EverythingElseSection::EverythingElseSection(state::ProviderContainer& container)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12), container_(container) {
  set_name("EverythingElseSection");
}

EverythingElseSection::~EverythingElseSection() {
  // The watches are dropped first, so no profile change can call show() while the widgets are
  // being torn down.
  directWatch_ = {};
  tunnelsWatch_ = {};
}

void EverythingElseSection::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Box::on_hierarchy_changed(previousToplevel);
  // The hierarchy can change several times, with the texts out of reach at first; built_ keeps the
  // tiles from being added twice.
  if (!built_ && findAppLOf(*this) != nullptr) build();
}

void EverythingElseSection::build() {
  built_ = true;
  const EverythingElseTexts& t = everythingElseTexts.pick(appLOf(*this));
  pack_start(*Gtk::manage(new TitleWithCount(std::string(t.title), std::string(t.subtitle))), Gtk::PACK_SHRINK);
  auto* tiles = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
  tiles->set_homogeneous(true);
  vpn_ = Gtk::manage(new TrafficModeOption(RuleAction::vpn, std::string(t.throughVpn), std::string(t.throughVpnSubtitle)));
  direct_ = Gtk::manage(new TrafficModeOption(RuleAction::direct, std::string(t.direct), std::string(t.directSubtitle)));
  tiles->pack_start(*vpn_, Gtk::PACK_EXPAND_WIDGET);
  tiles->pack_start(*direct_, Gtk::PACK_EXPAND_WIDGET);
  pack_start(*tiles, Gtk::PACK_SHRINK);
  pack_start(under_, Gtk::PACK_SHRINK);
  show_all();

  // Two selections, so that edits of the categories that change neither leave the section be.
  directWatch_ = container_.listen(
      routingProfileProvider.select([](const RoutingProfile& p) { return p.defaultDirect; }),
      [this](bool) { show(container_.read(routingProfileProvider).defaultDirect,
                          profileTunnelsAnything(container_.read(routingProfileProvider))); },
      {.fireImmediately = true});
  // This one needs no immediate call: the first watch has already drawn the section with both
  // values.
  tunnelsWatch_ = container_.listen(
      routingProfileProvider.select([](const RoutingProfile& p) { return profileTunnelsAnything(p); }),
      [this](bool) { show(container_.read(routingProfileProvider).defaultDirect,
                          profileTunnelsAnything(container_.read(routingProfileProvider))); });
}

void EverythingElseSection::show(bool directMode, bool tunnelsAnything) {
  // An edit that changes both values fires both watches, each reading the whole profile; the
  // second call finds the pair already shown and stops here.
  if (shown_ == std::pair(directMode, tunnelsAnything)) return;
  shown_ = std::pair(directMode, tunnelsAnything);
  // The selected tile gets no action. With a direct default and nothing tunnelled, the direct tile
  // is selected but locked, while the VPN tile can still be tapped, so the user can always switch
  // back.
  vpn_->setState(!directMode, true, directMode ? std::function<void()>([this] { setDefaultDirect(false); }) : nullptr);
  direct_->setState(directMode, tunnelsAnything,
                    !directMode && tunnelsAnything ? std::function<void()>([this] { setDefaultDirect(true); }) : nullptr);
  // Removing the managed children releases them, so the two pointers to them are cleared before
  // either is set again.
  for (auto* child : under_.get_children()) under_.remove(*child);
  explanation_ = nullptr;
  banner_ = nullptr;
  const EverythingElseTexts& t = everythingElseTexts.pick(appLOf(*this));
  if (tunnelsAnything) {
    explanation_ = Gtk::manage(new PaletteLabel(std::string(directMode ? t.explainDirect : t.explainVpn),
                                                {.size = 12.5, .lineHeight = 1.35, .colour = &AppPalette::textMuted}));
    explanation_->set_xalign(0);
    explanation_->set_line_wrap(true);
    under_.pack_start(*explanation_, Gtk::PACK_SHRINK);
  } else {
    banner_ = Gtk::manage(new NoticeBanner(std::string(t.directUnavailable), true));
    under_.pack_start(*banner_, Gtk::PACK_SHRINK);
  }
  under_.show_all();
}

std::string EverythingElseSection::explanation() const { return explanation_ ? explanation_->plainText() : ""; }

void EverythingElseSection::setDefaultDirect(bool value) {
  auto change = container_.read(routingProfileProvider.notifier())->setDefaultDirect(value);
  // The future is copied here before spawn takes it by move; lastChange() hands out this copy.
  lastChange_ = change;
  async::spawn(std::move(change));
}

}  // namespace qv
