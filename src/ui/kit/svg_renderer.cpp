/*
 * Reads SVG from a path or from memory and paints it through cairo, calling librsvg by way of a
 * function table filled when the library is opened. Reading and drawing first ask rendererReady(),
 * which opens the library on demand; if that fails they return null or draw nothing. A single
 * static holder serves them all.
 */
#include "ui/kit/svg_renderer.h"

#include <librsvg/rsvg.h>

#include <mutex>
#include <stdexcept>

#include "shell/log/app_log.h"
#include "platform/dl/on_demand_functions.h"

namespace qv {

namespace {

// The one list of librsvg functions in use: a further one must be named here before rsvg() can
// offer it.
#define QV_RSVG_FUNCTIONS(X) X(rsvg_handle_new_from_file) X(rsvg_handle_new_from_data) X(rsvg_handle_render_document)

struct RsvgFunctions {
  QV_ON_DEMAND_FUNCTIONS(QV_RSVG_FUNCTIONS)
  // Not reached: every caller asks rendererReady() first.
  [[noreturn]] static void unavailable(const std::string& why) { throw std::runtime_error(why); }
};

OnDemandFunctions<RsvgFunctions>& renderer() {
  static OnDemandFunctions<RsvgFunctions> library(kSvgRendererLibrary);
  return library;
}

// Open, or says once in the log why not.
bool rendererReady() {
  // Readiness is asked for at every call, so without this flag a missing library would fill the
  // log.
  static std::once_flag told;
  if (renderer().open()) return true;
  std::call_once(told, [] { appLogWrite("kit", "SVG icons are not drawn: " + renderer().error(), AppLogLevel::warning); });
  return false;
}

const RsvgFunctions& rsvg() { return renderer().functions(); }

}  // namespace

::_RsvgHandle* svgHandleFromFile(const std::string& path) {
  if (!rendererReady()) return nullptr;
  GError* error = nullptr;
  RsvgHandle* handle = rsvg().rsvg_handle_new_from_file(path.c_str(), &error);
  // The error's details are dropped here; the null handle is the caller's sign of failure.
  g_clear_error(&error);
  return handle;
}

::_RsvgHandle* svgHandleFromData(std::string_view svg) {
  if (!rendererReady()) return nullptr;
  GError* error = nullptr;
  RsvgHandle* handle =
      rsvg().rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
  g_clear_error(&error);
  return handle;
}

void renderSvgDocument(::_RsvgHandle* handle, cairo_t* cr, double x, double y, double width, double height) {
  if (!handle || !rendererReady()) return;
  const RsvgRectangle viewport{x, y, width, height};
  GError* error = nullptr;
  rsvg().rsvg_handle_render_document(handle, cr, &viewport, &error);
  g_clear_error(&error);
}

std::string svgRendererError() { return renderer().error(); }

bool svgRendererAvailable() { return rendererReady(); }

}  // namespace qv
