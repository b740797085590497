#pragma once
// The texts of the stored-session notices and the sign-out questions, in the two interface
// languages; the table follows the widget's localization scope (English outside every scope).

#include <string_view>

#include "shell/l10n/bilingual.h"

namespace Gtk {
class Widget;
}

namespace qv {

struct SessionNoticeTexts {
  std::string_view keyringTitle, keyringMessage;
  std::string_view damagedTitle, damagedMessage;
  std::string_view gotIt;
  std::string_view tvSignOutTitle, tvSignOutMessage, tvSignOutConfirm;
};

extern const Bilingual<SessionNoticeTexts> sessionNoticeTexts;

const SessionNoticeTexts& sessionNoticeTextsOf(const Gtk::Widget& widget);

}  // namespace qv
