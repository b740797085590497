#pragma once
// The texts of the Behaviour screen, English and Russian.

#include <string_view>

namespace qv {

class AppL;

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
  std::string_view noAnimationsBySystem;
};

// Russian for the Russian table, English otherwise.
const BehaviourTexts& behaviourTextsFor(const AppL& texts);
const BehaviourTexts& behaviourTextsEn();
const BehaviourTexts& behaviourTextsRu();

}  // namespace qv
