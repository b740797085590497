#pragma once
// How a connection phase reads on screen: its classes (busy, live, idle), its colour and name,
// and the text colour that reads best on the card's live tint.

#include <string>

#include "connection/errors/connection_status.h"
#include "ui/kit/app_palette.h"

namespace qv {

class AppL;

// The card's three classes: busy is isTransitional (a transition runs), live is isLivePhase (the
// tunnel is up, also while reconnecting), and idle: no session (disconnected, error).
bool isIdlePhase(ConnectionStatus phase);

struct PhaseLabel {
  Argb colour;
  std::string label;
  bool operator==(const PhaseLabel&) const = default;
};

PhaseLabel connectionPhaseLabel(ConnectionStatus phase, const AppL& texts, const AppPalette& palette);

// WCAG relative luminance of the colour's RGB (alpha ignored).
double relativeLuminance(Argb colour);
// (lighter + 0.05) / (darker + 0.05).
double contrastRatio(Argb a, Argb b);

// textPrimary or background, whichever reads better on success at 65 % over the background
// (textPrimary on a tie).
Argb readableOnSuccessTint(const AppPalette& palette);

}  // namespace qv
