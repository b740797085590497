/*
 * Takes an arbitrary body through the path a release manifest follows: parse the JSON, read the
 * release, normalise its install mode, then turn its notes into the shown items. Bodies that are
 * not JSON or fail with a JSON read error are ordinary outcomes, returned unread and without a
 * problem. A broken rule or another exception becomes the problem text.
 */
#include "desktop/updater/fuzz/release_manifest_fuzz_entry.h"

#include <fmt/format.h>

#include "desktop/updater/release/app_release.h"
#include "desktop/updater/release/release_notes.h"
#include "platform/json/json.h"
#include "platform/text/text.h"

namespace qv {

namespace {

// Returns the first broken rule, or an empty text when both languages pass.
std::string checkNotes(const ReleaseNotes& notes) {
  for (const char* language : {"en", "ru"}) {
    const auto shown = shownReleaseNotes(parseReleaseNotes(releaseNotesFor(notes, language)));
    // The one item above the limit is the closing paragraph.
    if (shown.size() > kShownNoteItems + 1) return fmt::format("{} items of notes shown", shown.size());
    std::size_t characters = 0;
    for (const auto& item : shown) {
      if (item.text.empty()) return "an empty item of notes";
      // Checked before the text is split into code points. The limit counts those, not bytes, so a
      // Cyrillic letter counts once although it takes two bytes.
      if (!text::isValidUtf8(item.text)) return "an item of notes that is not UTF-8";
      characters += text::toCodePoints(item.text).size();
    }
    // Each cut item and the closing paragraph add one "…" to the limit.
    if (characters > kShownNoteChars + 2) return fmt::format("{} characters of notes shown", characters);
  }
  return "";
}

}  // namespace

ManifestFuzzOutcome checkReleaseManifest(std::string_view body) {
  ManifestFuzzOutcome outcome;
  try {
    const auto value = json::tryParse(body);
    if (!value) return outcome;
    AppRelease release;
    try {
      // The inner handler takes read errors only; anything else thrown here reaches the outer
      // handlers and is reported.
      release = AppRelease::fromJson(*value);
    } catch (const json::JsonReadError&) {
      return outcome;  // the check reports it as a failed check
    }
    // Set before the remaining steps, so a body that fails in one of them still counts as read.
    outcome.read = true;
    release = normaliseInstallMode(std::move(release));
    if (release.installMode != kInstallModeNotify) outcome.problem = "a release that installs itself here";
    (void)release.toString();
    (void)release.hash();
    // An earlier problem is kept rather than overwritten by one from the notes.
    if (outcome.problem.empty()) outcome.problem = checkNotes(release.notes);
  } catch (const std::exception& error) {
    outcome.problem = std::string("exception: ") + error.what();
  } catch (...) {
    outcome.problem = "a non-standard exception";
  }
  return outcome;
}

}  // namespace qv
