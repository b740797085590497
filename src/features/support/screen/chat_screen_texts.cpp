/*
 * Holds the chat screen's fixed wording in English and Russian as one constant. The screen picks
 * one language's set whenever it fills the tail of the list or the composer.
 */
#include "features/support/screen/chat_screen_texts.h"

namespace qv {

// The fields are views of string literals, which live as long as the program. Designated
// initialisers must keep the order in which the struct declares its fields.
const Bilingual<ChatScreenTexts> chatScreenTexts{
    .en = {.topicCantConnect = "Can't connect",
           .topicPayment = "Question about payment",
           .topicSlow = "It's slow",
           .closedByAssistant =
               "The AI assistant has closed this conversation. If you still have a question, just write here.",
           .ticketClosed = "This ticket is closed. Write again — we'll reply as soon as we can.",
           .hintQuestion = "Reply to the AI assistant…",
           .hintMessage = "Type a message…",
           .send = "Send"},
    .ru = {.topicCantConnect = "Не подключается",
           .topicPayment = "Вопрос по оплате",
           .topicSlow = "Медленно работает",
           .closedByAssistant = "ИИ-помощник завершил диалог. Если вопрос остался — просто напишите.",
           .ticketClosed = "Обращение закрыто. Напишите снова — ответим как можно скорее.",
           .hintQuestion = "Ответьте ИИ-помощнику…",
           .hintMessage = "Сообщение…",
           .send = "Отправить"},
};

}  // namespace qv
