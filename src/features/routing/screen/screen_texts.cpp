/*
 * Holds the English and Russian wording of the routing rules screen and of its section for traffic
 * that no rule covers. Each constant pairs an en and a ru value of one text struct, so code that
 * picks a language gets a complete set of strings with the same fields. The strings are literals
 * viewed through string_view: nothing is allocated for them, and the views stay valid for the
 * whole run.
 */
#include "features/routing/screen/screen_texts.h"

namespace qv {

// The initializers are designated, so they must follow the field order of the struct. A field left
// out of one language still compiles and becomes an empty string, so a new text has to be added to
// both blocks. The via text ends in a space because it is a prefix for a name that follows it.
// Long texts are adjacent literals that the compiler joins without a separator, so the space at
// each break belongs to the text.
const Bilingual<RoutingRulesTexts> routingRulesTexts{
    .en = {
        .title = "Routing rules",
        .back = "Back",
        .categories = "Categories",
        .categoriesHint = "Tap the mode on the right to switch it, or a category to edit what it covers.",
        .newCategory = "New category",
        .changesNothing = "Changes nothing",
        .via = "Via ",
        .createCategory = "Create category",
        .noRulesTitle = "No rules yet",
        .noRulesText = "Right now all traffic goes through the VPN. Create a category or install a ready-made set — for "
                       "example, to let banks go direct and block ads.",
        .fromASet = "From a ready-made set",
    },
    .ru = {
        .title = "Правила маршрутизации",
        .back = "Назад",
        .categories = "Категории",
        .categoriesHint = "Нажмите на режим справа, чтобы переключить его, или на категорию — чтобы изменить состав.",
        .newCategory = "Новая категория",
        .changesNothing = "Ничего не меняет",
        .via = "Через ",
        .createCategory = "Создать категорию",
        .noRulesTitle = "Правил пока нет",
        .noRulesText = "Сейчас весь трафик идёт через VPN. Создайте категорию или установите готовый набор — например, "
                       "чтобы банки работали напрямую, а реклама блокировалась.",
        .fromASet = "Из готового набора",
    },
};

// Two explanations match the two choices for unmatched traffic: explainDirect describes going
// around the VPN, explainVpn going through it. The directUnavailable text ties the direct choice
// to at least one category in the “Through VPN” mode. These texts quote mode names such as
// “Direct” and “Block”, so renaming a mode means changing the quotes here as well, in both
// languages.
const Bilingual<EverythingElseTexts> everythingElseTexts{
    .en = {
        .title = "Everything else",
        .subtitle = "How traffic not covered by a rule is handled",
        .throughVpn = "Through VPN",
        .throughVpnSubtitle = "Everything is protected except exceptions",
        .direct = "Direct",
        .directSubtitle = "Only what you pick goes through VPN",
        .explainDirect = "Everything that matches no category goes around the VPN. Only categories set to “Through VPN” "
                         "go through it — handy if you only want your browsers tunnelled, for example.",
        .explainVpn = "Everything that matches no category goes through the VPN. Categories set to “Direct” or "
                      "“Block” are the exceptions.",
        .directUnavailable = "“Direct” is unavailable: no category is set to “Through VPN”. Create one (“Browsers”, "
                             "say) or install a ready-made rule set.",
    },
    .ru = {
        .title = "Остальной трафик",
        .subtitle = "Как идёт трафик, не попавший ни под одно правило",
        .throughVpn = "Через VPN",
        .throughVpnSubtitle = "Защищено всё, кроме исключений",
        .direct = "Напрямую",
        .directSubtitle = "Через VPN — только выбранное",
        .explainDirect = "Всё, что не попало ни в одну категорию, идёт мимо VPN. Через VPN идут только категории с "
                         "режимом «Через VPN» — удобно, если нужны, например, только браузеры.",
        .explainVpn = "Всё, что не попало ни в одну категорию, идёт через VPN. Категории «Напрямую» и «Блокировать» — "
                      "исключения.",
        .directUnavailable = "«Напрямую» недоступно: нет ни одной категории с режимом «Через VPN». Создайте категорию "
                             "(например «Браузеры») или установите готовый набор правил.",
    },
};

}  // namespace qv
