/*
 * Defines the English and Russian promo-code texts; the designated initializers must keep the
 * order of the fields in CouponTexts.
 */
#include "features/account/coupons/coupon_texts.h"

namespace qv {

const Bilingual<CouponTexts> couponTexts{
    .en = {.title = "Promo code", .prompt = "Enter a promo code to get a bonus or discount", .hint = "Code", .apply = "Apply"},
    .ru = {.title = "Промокод", .prompt = "Введите промокод для начисления бонусов или скидки", .hint = "Код", .apply = "Активировать"},
};

}  // namespace qv
