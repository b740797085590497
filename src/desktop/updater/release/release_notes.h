#pragma once
// What the update screens make of a release's notes and metadata.
//
//   for (const auto& item : parseReleaseNotes(releaseNotesFor(release.notes, "ru"))) ...
//   "- a\n-\n* b\nText"  ->  bullet "a", bullet "b", paragraph "Text"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/updater/release/app_release.h"

namespace qv {

struct ReleaseNotesItem {
  bool bullet = false;
  std::string text;
  bool operator==(const ReleaseNotesItem&) const = default;
};

// The notes of the UI language when not empty, else the English ones, else the Russian ones.
std::string releaseNotesFor(const ReleaseNotes& notes, std::string_view language);

// Lines trimmed, empty ones skipped; a line opening with "-", "*", "•", "–" or "—" followed by
// white space or its end is a bullet (dropped when nothing follows), any other a paragraph.
std::vector<ReleaseNotesItem> parseReleaseNotes(std::string_view text);

// What the update screens show of the notes: at most kShownNoteItems items and kShownNoteChars
// characters in all, an item cut at the limit ending with "…", and a last "…" paragraph when
// items were left out. A body of megabytes would otherwise take the window for a minute.
inline constexpr std::size_t kShownNoteItems = 100;
inline constexpr std::size_t kShownNoteChars = 12000;
std::vector<ReleaseNotesItem> shownReleaseNotes(std::vector<ReleaseNotesItem> items);

// The release date in local time, in the language's date form.
std::string releaseDateText(const ApiTime& releasedAt, std::string_view language);

// The installer size and the release date joined by " · "; none when neither is known.
std::optional<std::string> releaseMetaLine(const AppRelease& release, std::string_view language);

}  // namespace qv
