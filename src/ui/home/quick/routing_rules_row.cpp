/*
 * Shows a tappable pill with a title and a count of the rules in force, and dims it while global
 * routing is on. The constructor builds the look and the fade controller; the title and the
 * profile listener wait until the row is in a window. The listener reduces each profile to a mode
 * and a count and hands them to showRules, which starts a fade when the mode differs from the one
 * held in global_.
 */
#include "ui/home/quick/routing_rules_row.h"

#include <chrono>
#include <unordered_set>

#include <gtkmm/window.h>

#include "features/routing/profile/routing_profile_notifier.h"
#include "features/routing/profile/routing_queries.h"
#include "shell/l10n/app_l.h"
#include "ui/home/quick/quick_texts.h"
#include "ui/kit/motion.h"

namespace qv {

using namespace std::chrono_literals;

// Sets drop repeats across categories: active categories with apps {a, b} and {b} and domains {d}
// and {d, e} give 2 + 2 = 4. Apps and domains are counted apart, so the same text in both counts
// twice.
std::size_t countRuleEntries(const RoutingProfile& profile) {
  std::unordered_set<std::string> apps;
  std::unordered_set<std::string> domains;
  for (const auto& category : profile.categories) {
    if (!isCategoryActive(profile, category)) continue;
    for (const auto& app : category.apps) apps.insert(app);
    for (const auto& domain : category.domains) domains.insert(domain);
  }
  return apps.size() + domains.size();
}

RoutingRulesRow::RoutingRulesRow(state::ProviderContainer& container, Push push)
    : KitButton(nullptr), container_(container), icon_("rule", 13, &AppPalette::textMuted),
      count_("", MonoFigureStyle{.colour = PaletteColour(&AppPalette::textSecondary), .size = 10, .weight = 500}) {
  setAction([this, push = std::move(push)] {
    if (push) push(std::string(kRoutingRulesRoute));
  });
  set_halign(Gtk::ALIGN_CENTER);
  surface_.setLook({.fill = PaletteColour(&AppPalette::surface), .outline = PaletteColour(&AppPalette::border),
                    .outlineWidth = 1, .radius = 999});
  surface_.setInsets(12, 5);
  title_.setStyle(PaletteTextStyle{.size = 11.5, .weight = 500, .letterSpacing = -0.1, .colour = &AppPalette::textSecondary});
  countPill_.setLook({.fill = PaletteColour(&AppPalette::surfaceHigh), .outline = std::nullopt, .radius = 999});
  countPill_.setInsets(6, 1);
  countPill_.add(count_);
  countPill_.set_valign(Gtk::ALIGN_CENTER);
  // Keeps a show_all() on a parent from revealing the pill; showRules decides its visibility.
  countPill_.set_no_show_all(true);
  content_.pack_start(icon_, Gtk::PACK_SHRINK);
  content_.pack_start(title_, Gtk::PACK_SHRINK);
  content_.pack_start(countPill_, Gtk::PACK_SHRINK);
  surface_.add(content_);
  icon_.show();
  title_.show();
  count_.show();
  content_.show();
  // The controller's value is the opacity itself, running between 0.45 and 1.0, so it is passed to
  // set_opacity without conversion.
  fade_ = std::make_unique<anim::AnimationController>(
      *this, anim::AnimationController::Options{.duration = 200ms, .lowerBound = kRoutingRulesFadedOpacity, .upperBound = 1.0, .value = 1.0});
  fade_->signalValueChanged().connect([this] { set_opacity(fade_->value()); });
}

RoutingRulesRow::~RoutingRulesRow() { profileWatch_.cancel(); }

void RoutingRulesRow::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  KitButton::on_hierarchy_changed(previousToplevel);
  if (!started_ && dynamic_cast<Gtk::Window*>(get_toplevel())) start();
}

void RoutingRulesRow::start() {
  started_ = true;
  title_.setText(std::string(quickTexts.pick(appLOf(*this)).routingRules));
  bool first = true;
  profileWatch_ = container_.listen(
      routingProfileProvider.select([](const RoutingProfile& p) { return Shown{p.global, countRuleEntries(p)}; }),
      [this, first](const Shown& shown) mutable {
        // The first look is drawn as it is; later changes of the mode fade.
        if (first) {
          // The flag lives in the callback's own copy. Setting global_ here, before showRules
          // compares against it, is what keeps the first value from starting a fade.
          first = false;
          global_ = shown.global;
          fade_->setValue(global_ ? kRoutingRulesFadedOpacity : 1.0);
          set_opacity(fade_->value());
        }
        showRules(shown);
      },
      {.fireImmediately = true});
}

// Comparing with global_ lets a change of count alone update the figure without restarting the
// fade.
void RoutingRulesRow::showRules(const Shown& shown) {
  if (shown.global != global_) {
    global_ = shown.global;
    const double target = global_ ? kRoutingRulesFadedOpacity : 1.0;
    if (animationsDisabled(*this)) {
      fade_->setValue(target);
      set_opacity(target);
    } else {
      fade_->animateTo(target);
    }
  }
  // At zero the pill is hidden but its label keeps the previous figure, so countText() is
  // meaningful only while showsCount() is true.
  countPill_.set_visible(shown.count > 0);
  if (shown.count > 0) count_.setText(std::to_string(shown.count));
}

}  // namespace qv
