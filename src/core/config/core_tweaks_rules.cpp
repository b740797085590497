/*
 * Judges stored core tweaks with the settings validators and builds a repaired copy. The problem
 * list decides whether a repair is needed; the repair then tests each field again by itself.
 */
#include "core/config/core_tweaks_rules.h"

#include "ui/settings/validators/tweak_validators.h"

#include <fmt/format.h>

namespace qv {

std::vector<std::string> coreTweaksProblems(const CoreTweaks& t) {
  std::vector<std::string> out;
  if (!isValidFragmentPackets(t.fragmentPackets)) out.push_back("fragmentPackets");
  if (!isValidLengthRange(t.fragmentLength)) out.push_back("fragmentLength");
  if (!isValidDelayRange(t.fragmentInterval)) out.push_back("fragmentInterval");
  for (std::size_t i = 0; i < t.noises.size(); ++i) {
    // An entry is listed once even if packet and delay both fail, under its index in the stored
    // list.
    if (!isValidNoisePacket(t.noises[i].type, t.noises[i].packet) || !isValidDelayRange(t.noises[i].delay)) {
      out.push_back(fmt::format("noises[{}]", i));
    }
  }
  return out;
}

CoreTweaks sanitizeCoreTweaks(const CoreTweaks& t) {
  if (coreTweaksProblems(t).empty()) return t;
  const CoreTweaks defaults;
  CoreTweaks out = t;
  if (!isValidFragmentPackets(t.fragmentPackets)) out.fragmentPackets = defaults.fragmentPackets;
  if (!isValidLengthRange(t.fragmentLength)) out.fragmentLength = defaults.fragmentLength;
  if (!isValidDelayRange(t.fragmentInterval)) out.fragmentInterval = defaults.fragmentInterval;
  // Rebuilding moves later entries up: when 0 and 2 of three fail, entry 1 becomes entry 0.
  out.noises.clear();
  for (const auto& n : t.noises) {
    if (isValidNoiseEntry(n)) out.noises.push_back(n);
  }
  return out;
}

}  // namespace qv
