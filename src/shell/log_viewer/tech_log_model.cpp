/*
 * Keeps a bounded list of log entries, derives the filtered view from it and turns entries into
 * status, export and row texts. Entries come as a snapshot first and then one at a time through
 * apply, which reports what it added and dropped so that a caller can follow along. visible()
 * hands out pointers into the entry list, so those to trimmed or cleared entries dangle after the
 * next apply.
 */
#include "shell/log_viewer/tech_log_model.h"

#include <glib.h>
#include <glibmm/markup.h>

#include <ctime>

#include <fmt/format.h>

#include "shell/l10n/app_l.h"
#include "shell/log/redaction.h"
#include "ui/kit/app_palette.h"
#include "platform/text/civil_time.h"

namespace qv {

std::string levelFilterName(TechLogLevelFilter filter) {
  switch (filter) {
    case TechLogLevelFilter::all: return "";
    case TechLogLevelFilter::info: return "info";
    case TechLogLevelFilter::warning: return "warning";
    case TechLogLevelFilter::error: return "error";
    case TechLogLevelFilter::debug: return "debug";
  }
  // Reached only by a value outside the enum; without a default case the compiler can still warn
  // about an unhandled filter.
  return "";
}

std::string toString(TechLogLevelFilter filter) {
  const std::string name = levelFilterName(filter);
  return "TechLogLevelFilter." + (name.empty() ? std::string("all") : name);
}

const std::vector<TechLogLevelFilter>& techLogLevelFilters() {
  static const std::vector<TechLogLevelFilter> all{TechLogLevelFilter::all, TechLogLevelFilter::info,
                                                   TechLogLevelFilter::warning, TechLogLevelFilter::error,
                                                   TechLogLevelFilter::debug};
  return all;
}

bool isClearMarker(const AppLogEntry& entry) { return entry.level.empty(); }

bool passesLevelFilter(const AppLogEntry& entry, TechLogLevelFilter filter) {
  // An entry whose level none of the options names shows under `all` alone.
  return filter == TechLogLevelFilter::all || entry.level == levelFilterName(filter);
}

TechLogModel::TechLogModel(std::vector<AppLogEntry> snapshot) {
  // A snapshot is the store's ring, which has no markers; one that does (a store cleared
  // between snapshot and view) still starts the view empty after it.
  for (auto& entry : snapshot) {
    if (isClearMarker(entry)) {
      entries_.clear();
    } else {
      entries_.push_back(std::move(entry));
    }
  }
  while (entries_.size() > kKeep) entries_.pop_front();
}

TechLogModel::Applied TechLogModel::apply(const AppLogEntry& entry) {
  Applied applied;
  // Each path below changes entries_, and cached pointers may refer to entries about to be
  // destroyed.
  cacheValid_ = false;
  if (isClearMarker(entry)) {
    entries_.clear();
    applied.cleared = true;
    return applied;
  }
  entries_.push_back(entry);
  applied.appendedVisible = passesLevelFilter(entry, filter_);
  // Trimming waits for entry 5257 and then drops 257 to get back to 5000. The new entry is at the
  // back, so it is never among them.
  if (entries_.size() > kTrimAt) {
    while (entries_.size() > kKeep) {
      // Has to be tested before pop_front destroys the entry.
      if (passesLevelFilter(entries_.front(), filter_)) ++applied.droppedVisible;
      entries_.pop_front();
      ++applied.dropped;
    }
  }
  return applied;
}

void TechLogModel::setFilter(TechLogLevelFilter filter) {
  // Choosing the current filter again keeps the cache.
  if (filter == filter_) return;
  filter_ = filter;
  cacheValid_ = false;
}

const std::vector<const AppLogEntry*>& TechLogModel::visible() const {
  // The cache is filled inside a const method with no lock, so even readers must not run at the
  // same time.
  if (!cacheValid_) {
    visibleCache_.clear();
    for (const auto& entry : entries_) {
      if (passesLevelFilter(entry, filter_)) visibleCache_.push_back(&entry);
    }
    cacheValid_ = true;
    ++rebuilds_;
  }
  return visibleCache_;
}

std::string techLogStatusText(const AppL& texts, bool connected, std::size_t count) {
  const auto n = static_cast<std::int64_t>(count);
  // Tested before the count, so a connected tunnel with no entries still reads as live with 0
  // lines.
  if (connected) return texts.logLinesLive(n);
  if (count == 0) return texts.techLogVpnOffNoLines();
  return texts.logLinesVpnOff(n);
}

std::string techLogExportText(const std::vector<const AppLogEntry*>& lines) {
  // One redactor serves the whole text, so a host has the same tag on each line; one per line
  // would bring a fresh key each time.
  HostRedactor hosts;
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += redactForExport(appLogEntryText(*lines[i]));
  }
  return stripNulChars(hosts.redactHosts(joined));
}

std::string techLogClockText(std::chrono::system_clock::time_point time) {
  // A time that cannot be converted shows a default CivilTime instead of failing the row.
  const auto t = text::civilTimeOf(time, text::TimeZone::local).value_or(text::CivilTime{});
  return fmt::format("{:02}:{:02}:{:02}", t.hour, t.minute, t.second);
}

namespace {

// Pango refuses markup that is not UTF-8; a stray byte from a core's output must not blank the row.
std::string validUtf8(const std::string& text) {
  // Given a length, g_utf8_validate also rejects NUL bytes, so a text holding one goes through the
  // repair below, which replaces it.
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  gchar* fixed = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  // GLib allocates the repaired text, so it is copied out and then released with g_free.
  std::string out(fixed);
  g_free(fixed);
  return out;
}

}  // namespace

std::string techLogDisplayText(const std::string& text) { return validUtf8(text); }

namespace {

// Cuts off the alpha byte: 0xFF1A2B3C gives #1A2B3C.
std::string rgb(Argb colour) { return fmt::format("#{:06X}", colour.value & 0xFFFFFFu); }

Argb levelColour(const std::string& level, const AppPalette& palette) {
  if (level == "error") return palette.danger;
  if (level == "warning") return palette.warning;
  if (level == "debug") return palette.textMuted;
  // Info lines and unknown levels share this colour.
  return palette.success;
}

}  // namespace

std::string techLogRowMarkup(const std::string& clock, const std::string& level, const std::string& message,
                             const AppPalette& palette) {
  // The level is padded before it is escaped, so the width counts shown characters and not the
  // letters of an entity. "info" gets three blanks; "warning" already fills all 7.
  return fmt::format("<span foreground=\"{}\">{}</span>  <span weight=\"bold\" foreground=\"{}\">{}</span>  "
                     "<span foreground=\"{}\">{}</span>",
                     rgb(palette.textMuted), Glib::Markup::escape_text(clock).raw(), rgb(levelColour(level, palette)),
                     Glib::Markup::escape_text(validUtf8(fmt::format("{:<7}", level))).raw(), rgb(palette.textPrimary),
                     Glib::Markup::escape_text(validUtf8(message)).raw());
}

std::string techLogRowMarkup(const AppLogEntry& entry, const AppPalette& palette) {
  return techLogRowMarkup(techLogClockText(entry.time), entry.level, entry.message, palette);
}

}  // namespace qv
