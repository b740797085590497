/*
 * Defines the news texts as literals, so their views stay valid throughout.
 */
#include "features/account/news/news_texts.h"

namespace qv {

const Bilingual<NewsTexts> newsTexts{
    .en = {.title = "News", .empty = "No news yet"},
    .ru = {.title = "Новости", .empty = "Пока нет новостей"},
};

}  // namespace qv
