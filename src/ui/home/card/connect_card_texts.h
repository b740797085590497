#pragma once
// The connect card's texts: the action under the icon and the phase names that the card, the
// TV home and the status flyout show.

#include <string_view>

#include "connection/errors/connection_status.h"
#include "shell/l10n/bilingual.h"

namespace qv {

struct ConnectCardTexts {
  std::string_view connect;
  std::string_view disconnect;
  std::string_view notConnected;
  std::string_view preparing;
  std::string_view connecting;
  std::string_view connected;
  std::string_view reconnecting;
  std::string_view stopping;
};

extern const Bilingual<ConnectCardTexts> connectCardTexts;

}  // namespace qv
