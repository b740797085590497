/*
 * Holds the checkout wording in English and Russian, one full CheckoutTexts for each, from which
 * checkoutTexts.pick() chooses. The off, covered and split groups are pieces that
 * applyBonusesSubtitle joins around bare amounts, so their spaces and rouble signs belong to the
 * text.
 */
#include "features/billing/checkout/checkout_texts.h"

namespace qv {

// Fields must be named in the order CheckoutTexts declares them. One left out still compiles as an
// empty view, so a new text needs adding to both languages.
const Bilingual<CheckoutTexts> checkoutTexts{
    .en =
        {
            .fromBonuses = "From bonuses",
            .yourBalance = "Your balance",
            .toPay = "To pay",
            .paidFromBalance = "Paid from balance",
            .applyBonuses = "Apply bonuses",
            .offBefore = "",
            .offMiddle = " ₽ in bonuses — ",
            .offAfter = " ₽ will be used",
            .coveredBefore = "",
            .coveredAfter = " ₽ in bonuses — covers the whole purchase",
            .splitBefore = "",
            .splitMiddle = " ₽ in bonuses, the remaining ",
            .splitAfter = " ₽ from balance",
            .havePromoCode = "Have a promo code?",
        },
    .ru =
        {
            .fromBonuses = "Бонусами",
            .yourBalance = "Ваш баланс",
            .toPay = "К оплате",
            .paidFromBalance = "Спишется с баланса",
            .applyBonuses = "Применить бонусы",
            .offBefore = "Доступно ",
            .offMiddle = " ₽ бонусов — спишем ",
            .offAfter = " ₽",
            .coveredBefore = "Спишем ",
            .coveredAfter = " ₽ бонусами — покупка покрыта полностью",
            .splitBefore = "",
            .splitMiddle = " ₽ бонусами, остальные ",
            .splitAfter = " ₽ — с баланса",
            .havePromoCode = "Есть промокод?",
        },
};

}  // namespace qv
