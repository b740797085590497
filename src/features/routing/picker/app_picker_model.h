#pragma once
// What the application picker shows, as values: the search keys of a scanned list, the rows a
// query and the system switch leave, their order (ticked first) and the list's items with its
// notes, headers and footer; and, for the other platforms' package picker, the arranged list of
// the channel's applications. No widgets here.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "features/routing/installed_apps/installed_apps.h"
#include "features/routing/profile/ordered_set.h"
#include "features/routing/scan/scanned_app.h"

namespace qv {

// A scanned row's search key: its display name and process name, lower-cased, on two lines.
std::string searchKeyOf(const ScannedApp& app);

// The keys of one list, made once per list shown: a new scan replaces them.
class SearchKeyCache {
 public:
  const std::vector<std::string>& keysFor(const std::vector<ScannedApp>& list);
  int builds() const { return builds_; }

 private:
  const std::vector<ScannedApp>* list_ = nullptr;
  std::size_t size_ = 0;
  std::vector<std::string> keys_;
  int builds_ = 0;
};

// The search field's text as the filter takes it: trimmed and lower-cased.
std::string pickerQueryOf(std::string_view fieldText);

// The positions, in list order, of the rows shown: not system unless showSystem, and whose key
// holds the query.
std::vector<std::size_t> filterScannedApps(const std::vector<ScannedApp>& list, const std::vector<std::string>& keys,
                                           bool showSystem, const std::string& query);

// The filtered rows ticked first (those that can be chosen and whose process name the selection
// holds), each part in list order.
struct OrderedRows {
  std::vector<std::size_t> rows;
  std::size_t ticked = 0;
};
OrderedRows orderProcessRows(const std::vector<ScannedApp>& list, const std::vector<std::size_t>& filtered,
                             const OrderedSet<std::string>& selection);

// One item of a tab's list, top to bottom.
struct PickerItem {
  enum class Kind { tabNote, scriptsNote, selectedHeader, otherHeader, row, footer };
  Kind kind = Kind::row;
  std::size_t row = 0;      // the row's position in the scanned list
  bool ticked = false;      // rows
  std::size_t count = 0;    // the selected header's number
  bool operator==(const PickerItem&) const = default;
};
// A tab's items; with no row left only the note and the footer (the empty text goes between).
std::vector<PickerItem> pickerItems(const std::vector<ScannedApp>& list, const OrderedRows& ordered, bool withTabNote);

// Java, .NET and the IDEs that run on them: a process rule misses some of their connections.
bool isManagedRuntimeName(std::string_view processName);
// A text with a blank and no "/": a program's title rather than its file name.
bool looksLikeAppTitle(std::string_view text);

// ---- the other platforms' package picker ----

struct ArrangedInstalledApps {
  std::vector<InstalledApp> apps;
  std::size_t ticked = 0;
  bool operator==(const ArrangedInstalledApps&) const = default;
};
// The selected packages first (a placeholder for one the list lacks), sorted by lower-cased
// name, then the list's other apps in its order; both filtered by the query.
ArrangedInstalledApps arrangeInstalledApps(const std::vector<InstalledApp>& list, const OrderedSet<std::string>& selection,
                                           const std::string& query);

// arrangeInstalledApps again only when the list, the query or the selection (as a set) changed.
class InstalledAppsArrangement {
 public:
  const ArrangedInstalledApps& arranged(const std::vector<InstalledApp>& list, const OrderedSet<std::string>& selection,
                                        const std::string& query);
  int builds() const { return builds_; }

 private:
  std::optional<std::vector<InstalledApp>> list_;
  std::string query_;
  OrderedSet<std::string> selection_;
  ArrangedInstalledApps result_;
  int builds_ = 0;
};

}  // namespace qv
