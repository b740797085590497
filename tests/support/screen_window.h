#pragma once
// A screen as the application shows it, for window tests: in a window whose root carries one
// palette and one language, inside the overlay host that carries its sheets and toasts; and
// the window's shots.

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <gtkmm/box.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

#include <chrono>
#include <filesystem>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "shell/l10n/app_l.h"
#include "shell/theme/app_theme.h"
#include "support/gtk_test.h"
#include "ui/kit/app_palette.h"
#include "ui/kit/overlay_host.h"

namespace qv::test {

// Shows `content` (the window takes it) in a width × height window with the application's two
// style sheets of the palette on the display's screen. `css` keeps the sheets' provider for
// the caller. None when the window did not show.
inline std::unique_ptr<TestWindow> showInAppLook(Gtk::Widget& content, bool dark, bool russian,
                                                 Glib::RefPtr<Gtk::CssProvider>& css, int width = 480,
                                                 int height = 900) {
  const AppTheme& theme = dark ? darkTheme() : lightTheme();
  css = Gtk::CssProvider::create();
  css->load_from_data(paletteCss(theme.palette) + themeCss(theme));
  Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  auto window = std::make_unique<TestWindow>(width, height);
  auto* root = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  setPaletteScope(*root, theme.palette);
  setAppLScope(*root, russian ? appLRu() : appLEn());
  auto* host = Gtk::manage(new OverlayHost());
  host->setView(content);
  root->pack_start(*host, Gtk::PACK_EXPAND_WIDGET);
  window->setChild(GTK_WIDGET(root->gobj()));
  if (!window->showAndWait()) return nullptr;
  return window;
}

// Shows `screen` (managed) on a page of the application's background inside an overlay host
// carrying `palette` and `language`, in a fresh width × height window held by `window`, with the
// theme sheet of the palette applied as the application applies it. False when it did not show.
inline bool showOnAppPage(std::unique_ptr<TestWindow>& window, Gtk::Widget& screen, const AppPalette& palette,
                          std::shared_ptr<const AppL> language, int width = 480, int height = 900) {
  window = std::make_unique<TestWindow>(width, height);
  auto* host = Gtk::manage(new OverlayHost());
  auto* page = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  page->get_style_context()->add_class("qv-background");
  page->pack_start(screen, Gtk::PACK_EXPAND_WIDGET);
  host->setView(*page);
  setPaletteScope(*host, palette);
  setAppLScope(*host, std::move(language));
  applyAppTheme(palette.isDark() ? darkTheme() : lightTheme());
  window->setChild(GTK_WIDGET(host->gobj()));
  return window->showAndWait();
}

// Writes the window's shot as <area's shots folder>/<name>.png once what starts on showing has
// had `settle` to run and a frame is drawn.
// `minBytes` guards against a blank shot; a window that holds one small control lowers it.
inline void shootWindow(TestWindow& window, const std::string& area, const std::string& name,
                        std::chrono::milliseconds settle = std::chrono::milliseconds(200),
                        std::uintmax_t minBytes = 10000) {
  if (settle.count() > 0) pumpUntil([] { return false; }, settle);
  ASSERT_TRUE(waitForFrame(GTK_WIDGET(window.window())));
  const std::string path = fmt::format("{}/{}.png", shotsDirectory(area), name);
  ASSERT_TRUE(writeWidgetPng(GTK_WIDGET(window.window()), path)) << path;
  EXPECT_GT(std::filesystem::file_size(path), minBytes) << path;
}

// The window of a screen test: the screen in a look, its shots in the area's folder, and its
// end in the order the toolkit needs (close: the display settles before the window goes, then
// what the window's end queued runs).
//
//   test::LookWindow window{"auth-email"};
//   ASSERT_TRUE(window.show(new SignInScreen(*c, nav), look.dark, look.russian));
//   window.shoot(fmt::format("sign-in-{}", look.name));
class LookWindow {
 public:
  explicit LookWindow(std::string area) : area_(std::move(area)) {}
  ~LookWindow() { close(); }
  LookWindow(const LookWindow&) = delete;
  LookWindow& operator=(const LookWindow&) = delete;

  // Shows `screen` (the window takes it) in a width × height window of the look; the window
  // shown before goes once this one is up. False when it did not show.
  [[nodiscard]] bool show(Gtk::Widget* screen, bool dark, bool russian, int width = 480, int height = 900) {
    window_ = showInAppLook(*Gtk::manage(screen), dark, russian, css_, width, height);
    return window_ != nullptr;
  }
  void shoot(const std::string& name, std::uintmax_t minBytes = 10000) {
    shootWindow(*window_, area_, name, std::chrono::milliseconds(200), minBytes);
  }
  // The window goes at once.
  void reset() { window_.reset(); }
  void close() { closeWindow(window_); }

  TestWindow* operator->() const { return window_.get(); }
  explicit operator bool() const { return window_ != nullptr; }

 private:
  std::string area_;
  Glib::RefPtr<Gtk::CssProvider> css_;
  std::unique_ptr<TestWindow> window_;
};

}  // namespace qv::test
