/*
 * Reads the per-app choice out of a routing profile and turns it into a mode, a summary line and
 * list rows. It all starts from one lookup of the TV category: the id set and the mode are both
 * derived from it, and the summary combines the two. The functions keep no state and leave their
 * arguments unchanged, so a toggled set comes back as a new one.
 */
#include "ui/tv/tv_app_modes.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "shell/l10n/app_l.h"
#include "shell/l10n/plural.h"
#include "ui/tv/tv_texts.h"

namespace qv {

const RoutingCategory* tvAppsCategoryOf(const RoutingProfile& profile) {
  for (const auto& category : profile.categories)
    if (category.id == kTvAppsCategoryId) return &category;
  return nullptr;
}

OrderedSet<std::string> tvAppIds(const RoutingProfile& profile) {
  const auto* category = tvAppsCategoryOf(profile);
  return category ? category->apps : OrderedSet<std::string>{};
}

TvAppMode tvAppModeOf(const RoutingProfile& profile) {
  const auto* category = tvAppsCategoryOf(profile);
  if (profile.global || category == nullptr) return TvAppMode::all;
  // The action matters only when it opposes the default route. With defaultDirect false, a direct
  // category gives bypassSelected, while a vpn one merely repeats the default and reads as all;
  // with defaultDirect true the two swap roles.
  if (!profile.defaultDirect) return category->action == RuleAction::direct ? TvAppMode::bypassSelected : TvAppMode::all;
  return category->action == RuleAction::vpn ? TvAppMode::onlySelected : TvAppMode::all;
}

TvAppMode displayedTvAppMode(const RoutingProfile& profile, bool onlySelectedChosen) {
  const auto mode = tvAppModeOf(profile);
  if (mode == TvAppMode::all && onlySelectedChosen) return TvAppMode::onlySelected;
  return mode;
}

std::string tvAppsSummary(const AppL& texts, const RoutingProfile& profile) {
  const auto& t = tvTexts.pick(texts);
  const auto n = static_cast<std::int64_t>(tvAppIds(profile).size());
  const std::string& locale = texts.localeName();
  switch (tvAppModeOf(profile)) {
    case TvAppMode::all: return std::string(t.allThroughVpn);
    case TvAppMode::bypassSelected:
      return pluralText(locale, n, {.one = t.bypassOne, .few = t.bypassFew, .many = t.bypassMany, .other = t.bypassOther});
    case TvAppMode::onlySelected:
      return pluralText(locale, n, {.one = t.onlyOne, .few = t.onlyFew, .many = t.onlyMany, .other = t.onlyOther});
  }
  return std::string(t.allThroughVpn);
}

namespace {

// A case-blind key: ASCII folded, everything else compared as it is.
std::string foldCase(const std::string& text) {
  std::string out = text;
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// A host that names no title lists the application by its package.
const std::string& titleOf(const InstalledApp& app) { return app.name.empty() ? app.package : app.name; }

}  // namespace

std::vector<TvAppRow> tvAppRows(const OrderedSet<std::string>& checked, const std::vector<InstalledApp>& installed) {
  std::map<std::string, const InstalledApp*> byId;
  // The map points into installed, so it must not outlive that vector. emplace keeps the first
  // entry when a package is listed twice.
  for (const auto& app : installed) byId.emplace(app.package, &app);
  std::vector<TvAppRow> first;
  for (const auto& id : checked) {
    const auto it = byId.find(id);
    if (it == byId.end()) {
      first.push_back({id, id, std::nullopt, true});
    } else {
      first.push_back({id, titleOf(*it->second), it->second->icon, true});
    }
  }
  // Names that fold to the same key, such as Beta and beta, keep the order of the checked set
  // because the sort is stable.
  std::stable_sort(first.begin(), first.end(),
                   [](const TvAppRow& a, const TvAppRow& b) { return foldCase(a.name) < foldCase(b.name); });
  for (const auto& app : installed) {
    if (checked.contains(app.package)) continue;
    first.push_back({app.package, titleOf(app), app.icon, false});
  }
  return first;
}

OrderedSet<std::string> toggledTvApp(const OrderedSet<std::string>& ids, const std::string& id) {
  OrderedSet<std::string> out;
  for (const auto& existing : ids)
    if (existing != id) out.insert(existing);
  // The test is on the incoming set, because out has already lost the id. Toggling a in {a, b}
  // gives {b}, and toggling it again gives {b, a}: an id put back moves to the end.
  if (!ids.contains(id)) out.insert(id);
  return out;
}

}  // namespace qv
