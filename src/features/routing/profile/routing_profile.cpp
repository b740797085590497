/*
 * Builds edited copies and printed forms of the routing values, and makes ids for new categories.
 * A copy starts as the whole source object and then overwrites the fields the change set carries,
 * so the source is never modified. Plain fields use an optional as the "given" mark, while
 * nullable fields go through a patch that can also carry null.
 */
#include "features/routing/profile/routing_profile.h"

#include "platform/text/text.h"

#include <atomic>
#include <chrono>
#include <cstdint>

namespace qv {

namespace {

// Puts the lowest digit in front of those already written. 71 gives 'z' (35), then '1', so "1z".
// The do-while makes zero come out as "0" rather than an empty text.
std::string base36(std::uint64_t value) {
  constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out;
  do {
    out.insert(out.begin(), digits[value % 36]);
    value /= 36;
  } while (value != 0);
  return out;
}

std::optional<std::string> nonBlank(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  const std::string_view trimmed = text::trim(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

std::string newCategoryId() {
  static std::atomic<std::uint64_t> counter{0};
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // A clock set before the epoch counts as 0, as a negative count would wrap to a huge unsigned
  // number. fetch_add hands each caller its own counter value, also across threads.
  return "cat-" + base36(static_cast<std::uint64_t>(millis < 0 ? 0 : millis)) + "-" + base36(counter.fetch_add(1));
}

RoutingCategory RoutingCategory::copyWith(const RoutingCategoryChanges& changes) const {
  RoutingCategory copy = *this;
  if (changes.id) copy.id = *changes.id;
  if (changes.name) copy.name = *changes.name;
  if (changes.action) copy.action = *changes.action;
  if (changes.apps) copy.apps = *changes.apps;
  if (changes.domains) copy.domains = *changes.domains;
  copy.presetId = changes.presetId.applyTo(presetId);
  copy.presetVersion = changes.presetVersion.applyTo(presetVersion);
  // Guarded by given() so that an exit nobody touched is copied exactly as it is, without
  // trimming.
  if (changes.exit.given()) copy.exit = nonBlank(changes.exit.applyTo(exit));
  return copy;
}

std::string RoutingCategory::toString() const {
  return DataString("RoutingCategory")
      .field("id", id)
      .field("name", name)
      .field("action", action)
      .field("apps", apps)
      .field("domains", domains)
      .field("presetId", presetId)
      .field("presetVersion", presetVersion)
      .field("exit", exit)
      .str();
}

RoutingProfile RoutingProfile::copyWith(const RoutingProfileChanges& changes) const {
  RoutingProfile copy = *this;
  if (changes.categories) copy.categories = *changes.categories;
  // Taken as given: unlike a category's exit, this name is neither trimmed nor cleared when blank.
  copy.selectedServer = changes.selectedServer.applyTo(selectedServer);
  if (changes.global) copy.global = *changes.global;
  if (changes.defaultDirect) copy.defaultDirect = *changes.defaultDirect;
  return copy;
}

std::string RoutingProfile::toString() const {
  return DataString("RoutingProfile")
      .field("categories", categories)
      .field("selectedServer", selectedServer)
      .field("global", global)
      .field("defaultDirect", defaultDirect)
      .str();
}

}  // namespace qv
