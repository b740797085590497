/*
 * Declares one set of texts per language and the shared table that holds both, so that code can
 * switch language by picking the other set.
 */
#pragma once
// The texts of the Behaviour screen, English and Russian.

#include <string_view>

#include "shell/l10n/bilingual.h"

namespace qv {

struct BehaviourTexts {
  std::string_view title;
  std::string_view launchAtSignIn;
  std::string_view launchAtSignInSubtitle;
  std::string_view autoConnect;
  std::string_view autoConnectSubtitle;
  std::string_view startMinimized;
  std::string_view startMinimizedSubtitle;
  std::string_view closeToTray;
  std::string_view closeToTraySubtitle;
  std::string_view noAnimations;
  std::string_view noAnimationsSubtitle;
  // Shown instead of noAnimationsSubtitle while the desktop's setting locks the switch.
  std::string_view noAnimationsBySystem;
};

extern const Bilingual<BehaviourTexts> behaviourTexts;

}  // namespace qv
