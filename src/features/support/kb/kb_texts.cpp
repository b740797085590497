/*
 * Holds the knowledge base's wording as one constant English and Russian pair, from which the
 * sheet picks a language when it builds its widgets. The initialisers go by field name, so they
 * must keep the struct's declaration order, and a field left out becomes an empty view.
 */
#include "features/support/kb/kb_texts.h"

namespace qv {

const Bilingual<KnowledgeBaseTexts> knowledgeBaseTexts{
    .en = {.title = "Knowledge base",
           .subtitle = "Common questions and how-tos",
           .back = "Back",
           .close = "Close",
           .noSections = "No sections yet",
           .emptySection = "This section is empty for now",
           .didntHelp = "Didn't help?",
           .messageSupport = "Message support",
           .loadFailed = "Couldn't load the knowledge base"},
    .ru = {.title = "База знаний",
           .subtitle = "Частые вопросы и инструкции",
           .back = "Назад",
           .close = "Закрыть",
           .noSections = "Пока нет разделов",
           .emptySection = "В этом разделе пока пусто",
           .didntHelp = "Не помогло?",
           .messageSupport = "Написать в поддержку",
           .loadFailed = "Не удалось загрузить базу знаний"},
};

}  // namespace qv
