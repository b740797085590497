#pragma once
// Vector drawing data the kit prepares for its views: the geometry of a QR code for a safe
// https link (one rectangle per horizontal run of dark modules, in module units, so that it
// paints sharply at any size), and the support assistant's own icon.
//
//   if (auto qr = buildQrPath(link)) QrPathPainter{*qr, colour}.paint(cr, size);
//   renderAssistantIcon(cr, 24, palette.textPrimary);

#include <cairomm/context.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ui/kit/app_palette.h"

namespace qv {

// A rectangle from (x0, y0) to (x1, y1) in modules; y grows downwards.
struct QrRect {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool operator==(const QrRect&) const = default;
};

struct QrPath {
  int moduleCount = 0;  // the symbol's side, 4 x version + 17, without a quiet zone
  std::vector<QrRect> rects;  // rows top to bottom, runs left to right
  bool operator==(const QrPath&) const = default;
  // Whether the module at (x, y) is dark.
  bool isDark(int x, int y) const;
};

// The encoder failed for another reason than a text too long for any symbol.
class QrEncodeError : public std::runtime_error {
 public:
  explicit QrEncodeError(const std::string& detail) : std::runtime_error("QrEncodeError: " + detail) {}
};

// The QR code (level L, smallest version) of a safe https link, or none for any other text and
// for one too long for a symbol.
std::optional<QrPath> buildQrPath(std::string_view text);

// The assistant icon as SVG in a 24 by 24 box, stroked in `colour`.
std::string assistantIconSvg(Argb colour);
// Draws it at the context's origin, `size` pixels square.
void renderAssistantIcon(const Cairo::RefPtr<Cairo::Context>& cr, double size, Argb colour);

}  // namespace qv
