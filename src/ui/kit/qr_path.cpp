/*
 * Encodes a link with libqrencode and turns its module matrix into rectangles, and builds and
 * paints the assistant icon from an SVG string. The encoder is a function-local static shared by
 * building and freeing, so the library is opened once, on first use. Text that is refused or too
 * long gives an empty result, while other encoder failures throw.
 */
#include "ui/kit/qr_path.h"

#include <qrencode.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "shell/l10n/formatters.h"
#include "platform/dl/on_demand_functions.h"
#include "ui/kit/svg_renderer.h"

namespace qv {

namespace {

// libqrencode is opened the first time a code is built (see platform/dl/on_demand_library.h).
#define QV_QRENCODE_FUNCTIONS(X) X(QRcode_encodeString) X(QRcode_free)

struct QrEncodeFunctions {
  QV_ON_DEMAND_FUNCTIONS(QV_QRENCODE_FUNCTIONS)
  [[noreturn]] static void unavailable(const std::string& why) { throw QrEncodeError(why); }
};

const QrEncodeFunctions& encoder() {
  static OnDemandFunctions<QrEncodeFunctions> library("libqrencode.so.4");
  return library.functions();
}

struct QrCodeDeleter {
  void operator()(QRcode* code) const { encoder().QRcode_free(code); }
};

// The outline of the bubble with its tail, and the four-pointed sparkle inside it.
constexpr const char* kAssistantIconPaths =
    "<path d=\"M7 17 L3 21 V5 A2 2 0 0 1 5 3 H19 A2 2 0 0 1 21 5 V15 A2 2 0 0 1 19 17 Z\"/>"
    "<path d=\"M12 6.5 L12.9 9.1 L15.5 10 L12.9 10.9 L12 13.5 L11.1 10.9 L8.5 10 L11.1 9.1 Z\"/>";

}  // namespace

bool QrPath::isDark(int x, int y) const {
  // Right and bottom edges are exclusive: the run {0, 0, 7, 1} covers x 0 to 6 of row 0. Each call
  // scans the rectangles from the start.
  return std::any_of(rects.begin(), rects.end(),
                     [&](const QrRect& r) { return x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1; });
}

std::optional<QrPath> buildQrPath(std::string_view text) {
  if (!isSafeHttpsUrl(text)) return std::nullopt;
  // A `string_view` need not end in a zero byte, which the C call needs.
  const std::string owned(text);
  const auto encode = encoder().QRcode_encodeString;
  // Cleared after the library is opened, so that a value read below comes from the encoding
  // itself.
  errno = 0;
  // Version 0 lets the library pick the smallest symbol that fits; the last argument keeps upper
  // and lower case apart.
  std::unique_ptr<QRcode, QrCodeDeleter> code(encode(owned.c_str(), 0, QR_ECLEVEL_L, QR_MODE_8, 1));
  if (!code) {
    // ERANGE: the text does not fit even the largest symbol.
    if (errno == ERANGE) return std::nullopt;
    throw QrEncodeError(std::strerror(errno));
  }
  QrPath path;
  const int n = code->width;
  path.moduleCount = n;
  for (int y = 0; y < n; ++y) {
    int runStart = -1;
    // Runs one step past the row, where `dark` is false, so a run touching the right edge is
    // closed at n.
    for (int x = 0; x <= n; ++x) {
      // Only the lowest bit of a module's byte tells dark from light; the others describe its
      // role.
      const bool dark = x < n && (code->data[y * n + x] & 1) != 0;
      if (dark && runStart < 0) runStart = x;
      if (!dark && runStart >= 0) {
        path.rects.push_back({runStart, y, x, y + 1});
        runStart = -1;
      }
    }
  }
  return path;
}

std::string assistantIconSvg(Argb colour) {
  return fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" viewBox=\"0 0 24 24\" fill=\"none\" "
      "stroke=\"#{:02X}{:02X}{:02X}\" stroke-opacity=\"{:.4f}\" stroke-width=\"1.6\" stroke-linecap=\"round\" "
      "stroke-linejoin=\"round\">{}</svg>",
      colour.red(), colour.green(), colour.blue(), colour.alpha() / 255.0, kAssistantIconPaths);
}

void renderAssistantIcon(const Cairo::RefPtr<Cairo::Context>& cr, double size, Argb colour) {
  const std::string svg = assistantIconSvg(colour);
  // Our own constant document: only an out-of-memory or a missing renderer leaves it undrawn.
  ::_RsvgHandle* handle = svgHandleFromData(svg);
  if (!handle) return;
  renderSvgDocument(handle, cr->cobj(), 0, 0, size, size);
  g_object_unref(handle);
}

}  // namespace qv
