/*
 * Turns a connection phase into the colour and words shown for it, and chooses the text colour for
 * the live tint. That choice builds up from one colour's luminance to the contrast of two.
 */
#include "ui/home/card/connection_phase_label.h"

#include <algorithm>
#include <cmath>

#include "shell/l10n/app_l.h"
#include "ui/home/card/connect_card_texts.h"

namespace qv {

bool isIdlePhase(ConnectionStatus phase) {
  return phase == ConnectionStatus::disconnected || phase == ConnectionStatus::error;
}

PhaseLabel connectionPhaseLabel(ConnectionStatus phase, const AppL& l, const AppPalette& p) {
  const auto& t = connectCardTexts.pick(l);
  switch (phase) {
    case ConnectionStatus::disconnected: return {p.textMuted, std::string(t.notConnected)};
    case ConnectionStatus::preparing: return {p.warning, std::string(t.preparing)};
    case ConnectionStatus::starting: return {p.warning, std::string(t.connecting)};
    case ConnectionStatus::connected: return {p.success, std::string(t.connected)};
    case ConnectionStatus::reconnecting: return {p.warning, std::string(t.reconnecting)};
    case ConnectionStatus::stopping: return {p.warning, std::string(t.stopping)};
    // A failure reuses the words for not connected; the danger colour is what sets it apart.
    case ConnectionStatus::error: return {p.danger, std::string(t.notConnected)};
  }
  return {p.textMuted, std::string(t.notConnected)};
}

double relativeLuminance(Argb c) {
  auto channel = [](int v) {
    const double s = v / 255.0;
    return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

// The larger luminance goes on top, so the order of arguments does not matter. The result runs
// from 1 for equal colours to 1.05 / 0.05 = 21 for white on black.
double contrastRatio(Argb a, Argb b) {
  const double la = relativeLuminance(a);
  const double lb = relativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Success's own alpha scales the mix: fully opaque gives 0.65, an alpha of 51 gives 0.65 * 51 /
// 255 = 0.13.
Argb readableOnSuccessTint(const AppPalette& p) {
  // The tint as drawn: success at 65 % over the opaque background.
  const Argb tint = lerpArgb(p.background.withAlpha(0xFF), p.success.withAlpha(0xFF), 0.65 * p.success.alpha() / 255.0);
  return contrastRatio(p.textPrimary, tint) >= contrastRatio(p.background, tint) ? p.textPrimary : p.background;
}

}  // namespace qv
