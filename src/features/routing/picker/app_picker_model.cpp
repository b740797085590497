/*
 * Turns a scanned process list into what the picker draws, passing positions into that list from
 * step to step instead of copies. The field's text becomes a query, the query and the system
 * switch choose positions, the selection moves ticked positions to the front, and notes, headers
 * and a footer are laid around them. Positions and keys mean something only for the list they were
 * made from, so one list has to go through the whole chain. The package part returns copies of the
 * applications instead, and remembers its last inputs to avoid repeating the work.
 */
#include "features/routing/picker/app_picker_model.h"

#include <algorithm>

#include "features/routing/scan/scan_files.h"
#include "platform/text/text.h"

namespace qv {

namespace {

// Compared with a whole lower-cased name, so an entry with a capital would never match.
constexpr std::string_view kManagedRuntimes[] = {"java",   "dotnet", "idea",     "pycharm",   "webstorm",
                                                 "phpstorm", "clion", "goland",   "rider",     "rubymine",
                                                 "datagrip", "dataspell", "rustrover", "studio"};

// A plain byte search: key and query must both be lower-cased beforehand.
bool matches(const std::string& key, const std::string& query) {
  return query.empty() || key.find(query) != std::string::npos;
}

// The line break keeps a query from matching across both parts: name "ab" and package "cd" do not
// answer to "bc". A placeholder's name already is its package.
std::string installedKeyOf(const InstalledApp& app, bool placeholder) {
  if (placeholder) return lowerCased(app.name);
  return lowerCased(app.name) + "\n" + lowerCased(app.package);
}

}  // namespace

std::string searchKeyOf(const ScannedApp& app) {
  return lowerCased(app.displayName) + "\n" + lowerCased(app.processName);
}

const std::vector<std::string>& SearchKeyCache::keysFor(const std::vector<ScannedApp>& list) {
  // The list is recognised by address and length; its entries are not compared.
  if (list_ != &list || size_ != list.size()) {
    list_ = &list;
    size_ = list.size();
    keys_.clear();
    keys_.reserve(list.size());
    for (const auto& app : list) keys_.push_back(searchKeyOf(app));
    ++builds_;
  }
  return keys_;
}

std::string pickerQueryOf(std::string_view fieldText) { return lowerCased(text::trim(fieldText)); }

std::vector<std::size_t> filterScannedApps(const std::vector<ScannedApp>& list, const std::vector<std::string>& keys,
                                           bool showSystem, const std::string& query) {
  std::vector<std::size_t> out;
  out.reserve(list.size());
  // keys[i] must belong to list[i], so keys needs at least as many entries as the list.
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!showSystem && list[i].system) continue;
    if (!matches(keys[i], query)) continue;
    out.push_back(i);
  }
  return out;
}

OrderedRows orderProcessRows(const std::vector<ScannedApp>& list, const std::vector<std::size_t>& filtered,
                             const OrderedSet<std::string>& selection) {
  OrderedRows out;
  out.rows.reserve(filtered.size());
  std::vector<std::size_t> others;
  // One pass into two groups keeps list order in each: positions 0, 1, 3 with only 3 ticked become
  // 3, 0, 1 and ticked = 1.
  for (const auto i : filtered) {
    if (list[i].selectable() && selection.contains(list[i].processName)) {
      out.rows.push_back(i);
    } else {
      others.push_back(i);
    }
  }
  out.ticked = out.rows.size();
  out.rows.insert(out.rows.end(), others.begin(), others.end());
  return out;
}

std::vector<PickerItem> pickerItems(const std::vector<ScannedApp>& list, const OrderedRows& ordered, bool withTabNote) {
  using Kind = PickerItem::Kind;
  std::vector<PickerItem> items;
  if (withTabNote) items.push_back({Kind::tabNote});
  if (ordered.rows.empty()) {
    items.push_back({Kind::footer});
    return items;
  }
  // Looks at the rows left by the filter, so the note goes away with the last such row.
  const bool someInterpreterRun = std::any_of(ordered.rows.begin(), ordered.rows.end(), [&](std::size_t i) {
    return !list[i].selectable() && !list[i].viaScript;
  });
  if (someInterpreterRun) items.push_back({Kind::scriptsNote});
  const std::size_t n = ordered.ticked;
  if (n > 0) items.push_back({.kind = Kind::selectedHeader, .count = n});
  for (std::size_t k = 0; k < ordered.rows.size(); ++k) {
    // With one of two rows ticked, k is 1 before the second row and the header lands there.
    if (k == n && n >= 1 && n < ordered.rows.size()) items.push_back({Kind::otherHeader});
    items.push_back({.kind = Kind::row, .row = ordered.rows[k], .ticked = k < n});
  }
  items.push_back({Kind::footer});
  return items;
}

bool isManagedRuntimeName(std::string_view processName) {
  const std::string lower = lowerCased(processName);
  return std::find(std::begin(kManagedRuntimes), std::end(kManagedRuntimes), lower) != std::end(kManagedRuntimes);
}

bool looksLikeAppTitle(std::string_view text) {
  const std::string_view trimmed = text::trim(text);
  if (trimmed.find('/') != std::string_view::npos) return false;
  for (const char32_t c : text::toCodePoints(trimmed))
    if (text::isWhiteSpace(c)) return true;
  return false;
}

ArrangedInstalledApps arrangeInstalledApps(const std::vector<InstalledApp>& list, const OrderedSet<std::string>& selection,
                                           const std::string& query) {
  std::unordered_map<std::string, std::size_t> byPackage;
  // For a repeated package the first entry wins.
  for (std::size_t i = 0; i < list.size(); ++i) byPackage.try_emplace(list[i].package, i);
  std::vector<std::pair<std::string, InstalledApp>> ticked;
  for (const auto& name : selection) {
    const auto at = byPackage.find(name);
    const bool placeholder = at == byPackage.end();
    InstalledApp app = placeholder ? InstalledApp{name, name, std::nullopt} : list[at->second];
    if (!matches(installedKeyOf(app, placeholder), query)) continue;
    // std::move is only a cast here; the name is read before emplace_back moves the app.
    ticked.emplace_back(lowerCased(app.name), std::move(app));
  }
  // Equal names keep the selection's order.
  std::stable_sort(ticked.begin(), ticked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  ArrangedInstalledApps out;
  for (auto& [key, app] : ticked) out.apps.push_back(std::move(app));
  out.ticked = out.apps.size();
  for (const auto& app : list) {
    if (selection.contains(app.package)) continue;
    if (matches(installedKeyOf(app, false), query)) out.apps.push_back(app);
  }
  return out;
}

const ArrangedInstalledApps& InstalledAppsArrangement::arranged(const std::vector<InstalledApp>& list,
                                                                const OrderedSet<std::string>& selection,
                                                                const std::string& query) {
  // An unset list_ makes the first call build even for an empty list.
  if (list_ && *list_ == list && query_ == query && selection_.sameMembers(selection)) return result_;
  list_ = list;
  query_ = query;
  selection_ = selection;
  result_ = arrangeInstalledApps(list, selection, query);
  ++builds_;
  return result_;
}

}  // namespace qv
