#pragma once
// What the technical log viewer holds and derives: the entries it shows, the level filter and
// its cached result, the follow-the-end flag, and the pure texts made from them (the status
// line, the export text, a row's markup).

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "shell/log/app_log.h"

namespace qv {

class AppL;
struct AppPalette;

enum class TechLogLevelFilter { all, info, warning, error, debug };
// "TechLogLevelFilter.warning".
std::string toString(TechLogLevelFilter filter);
// The level text the filter keeps ("info", …); empty for `all`.
std::string levelFilterName(TechLogLevelFilter filter);
// The five options in the order the control shows them.
const std::vector<TechLogLevelFilter>& techLogLevelFilters();

// The entry the store broadcasts when it was cleared. Only the level tells it apart: an
// ordinary line may carry an empty message (an empty warning must not wipe the view).
bool isClearMarker(const AppLogEntry& entry);

bool passesLevelFilter(const AppLogEntry& entry, TechLogLevelFilter filter);

class TechLogModel {
 public:
  // The view never keeps more than kTrimAt entries; past that it drops back to kKeep, so the
  // trimming runs once per 256 extra lines rather than on every line.
  static constexpr std::size_t kKeep = 5000;
  static constexpr std::size_t kTrimAt = 5256;

  // What one broadcast entry did to the view.
  struct Applied {
    bool cleared = false;
    std::size_t dropped = 0;         // oldest entries trimmed away
    std::size_t droppedVisible = 0;  // how many of those passed the filter
    bool appendedVisible = false;    // the new entry passes the filter
  };

  explicit TechLogModel(std::vector<AppLogEntry> snapshot = {});

  Applied apply(const AppLogEntry& entry);

  const std::deque<AppLogEntry>& entries() const { return entries_; }
  TechLogLevelFilter filter() const { return filter_; }
  void setFilter(TechLogLevelFilter filter);
  bool autoScroll() const { return autoScroll_; }
  void setAutoScroll(bool on) { autoScroll_ = on; }

  // The entries that pass the filter, oldest first; rebuilt only after a change.
  const std::vector<const AppLogEntry*>& visible() const;
  bool visibleEmpty() const { return visible().empty(); }
  // How many times the cache was rebuilt (lets tests see it is not rebuilt per read).
  std::size_t visibleRebuilds() const { return rebuilds_; }

 private:
  std::deque<AppLogEntry> entries_;
  TechLogLevelFilter filter_ = TechLogLevelFilter::all;
  bool autoScroll_ = true;
  mutable std::vector<const AppLogEntry*> visibleCache_;
  mutable bool cacheValid_ = false;
  mutable std::size_t rebuilds_ = 0;
};

// The status line above the list. `count` is the number of entries, not of filtered lines.
std::string techLogStatusText(const AppL& texts, bool connected, std::size_t count);

// The text that copy and share hand out: every line redacted for export, joined by line feeds,
// destination hosts replaced by tags stable within this one text, NUL characters removed.
std::string techLogExportText(const std::vector<const AppLogEntry*>& lines);

// The text with every invalid UTF-8 sequence replaced, as the toolkit's text needs it.
std::string techLogDisplayText(const std::string& text);

// "14:05:09" in local time.
std::string techLogClockText(std::chrono::system_clock::time_point time);
// One row: the clock in textMuted, two blanks, the level padded to 7 in bold and its colour,
// two blanks, the message in textPrimary (Pango markup, every text escaped).
std::string techLogRowMarkup(const AppLogEntry& entry, const AppPalette& palette);
// The same from a row's parts, the clock already as text.
std::string techLogRowMarkup(const std::string& clock, const std::string& level, const std::string& message,
                             const AppPalette& palette);

}  // namespace qv
