#pragma once
// Tests only: what the sign-in screens' window tests share: the navigation handed to their
// screens, keeping where the screens sent it, and typing into their fields as a person does.

#include <gtest/gtest.h>

#include <any>
#include <string>
#include <utility>
#include <vector>

#include "auth/controls/auth_text_field.h"
#include "auth/email/email_screen_base.h"
#include "support/gtk_test.h"
#include "support/x_input.h"

namespace qv::test {

// Pushes and goes are kept in order; a pop is refused unless `poppable`, and counted when
// taken. The screens get copies that report here, so it stays where the test made it.
struct RecordedNavigation : AuthNavigation {
  std::vector<std::string> pushed, went;
  std::vector<std::any> extras;  // what each push carried, beside `pushed`
  int pops = 0;
  bool poppable = false;

  RecordedNavigation() {
    push = [this](const std::string& to, std::any extra) {
      pushed.push_back(to);
      extras.push_back(std::move(extra));
    };
    go = [this](const std::string& to) { went.push_back(to); };
    pop = [this] {
      if (!poppable) return false;
      ++pops;
      return true;
    };
    canPop = [this] { return poppable; };
  }
  RecordedNavigation(const RecordedNavigation&) = delete;
  RecordedNavigation& operator=(const RecordedNavigation&) = delete;
};

// A click into the field, then the keys through the X server: needs the test's own display.
inline void typeInto(AuthTextField& field, const std::string& text) {
  field.entry().set_text("");
  ASSERT_TRUE(clickWidget(field.entry()));
  ASSERT_TRUE(typeText(field.entry(), text));
  ASSERT_TRUE(pumpUntil([&] { return field.text() == text; }));
}

}  // namespace qv::test
