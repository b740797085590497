/*
 * Checks how widgets find their texts through a scope set on a container: lookup climbs from the
 * widget to the closest ancestor that has one, so detaching a widget cuts it off at once.
 */
#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include "shell/l10n/app_l.h"

namespace qv {
namespace {

TEST(AppLScope, TheNearestScopeAboveTheWidgetWins) {
  Gtk::Box root;
  Gtk::Box inner;
  Gtk::Label label;
  root.add(inner);
  inner.add(label);

  // With no scope set, appLOf throws where findAppLOf returns null.
  EXPECT_THROW(appLOf(label), std::logic_error);
  EXPECT_EQ(findAppLOf(label), nullptr);
  setAppLScope(root, appLEn());
  EXPECT_EQ(appLOf(label).tabSettings(), "Settings");
  EXPECT_EQ(findAppLOf(label), appLEn().get());
  EXPECT_EQ(&appLOf(root), appLEn().get());

  // A language change replaces the scope's table; a nested scope overrides its ancestors.
  setAppLScope(root, appLRu());
  EXPECT_EQ(appLOf(label).tabSettings(), "Настройки");
  setAppLScope(inner, appLEn());
  EXPECT_EQ(appLOf(label).localeName(), "en");
  EXPECT_EQ(appLOf(root).localeName(), "ru");
  EXPECT_EQ(findAppLOf(label)->localeName(), "en");

  inner.remove(label);
  EXPECT_THROW(appLOf(label), std::logic_error);
  EXPECT_EQ(findAppLOf(label), nullptr);
}

}  // namespace
}  // namespace qv
