#pragma once
// The promo-code sheet's and field's own texts.

#include <string_view>

#include "shell/l10n/bilingual.h"

namespace qv {

struct CouponTexts {
  std::string_view title, prompt, hint, apply;
};
extern const Bilingual<CouponTexts> couponTexts;

}  // namespace qv
