/*
 * Supplies the messages shown when a selected location cannot be used, in English and Russian.
 * Each function picks the table for the language and fills that table's format string. The reason
 * functions return only the tail of a sentence, which the unsupported-server text then places
 * after the server's name, so a caller combines two calls.
 */
#include "core/config/pick_error_texts.h"

#include "core/config/core_config_errors.h"

#include <fmt/format.h>

namespace qv {

namespace {

// Format strings: each {} is filled in the order the function's parameters come.
struct PickErrorTexts {
  // These are views, so they should refer to string literals or other storage that lasts as long
  // as the table.
  std::string_view locationGone, panelNotice, unsupportedServer;
  std::string_view missingEndpoint, plainVlessToPublic, faultyParameter, unsupportedConnection, unsupportedProtocol;
};

// Both languages need the same placeholders in the same order, since one call serves both. The
// strings are chosen at run time, so the compiler does not check them against the arguments.
const Bilingual<PickErrorTexts> kPickErrorTexts{
    .en = {
        .locationGone = "The selected location \"{}\" is no longer available in the subscription. Choose another one.",
        .panelNotice = "«{}» is a message from the subscription server, not a location. There is nothing to connect to.",
        .unsupportedServer = "Server \"{}\" {}. Choose another location.",
        .missingEndpoint = "came from the subscription without a usable address, port or password — xray-core cannot dial it",
        .plainVlessToPublic = "connects without encryption (no TLS or Reality) to a public address — xray-core does not accept such a connection",
        .faultyParameter = "came from the subscription with an error in the parameter «{}» — xray-core does not accept such a server",
        .unsupportedConnection = "uses the connection {}, which xray-core does not support",
        .unsupportedProtocol = "uses the protocol \"{}\", which xray-core does not support",
    },
    .ru = {
        .locationGone = "Выбранная локация \"{}\" больше не доступна в подписке. Выберите другую.",
        .panelNotice = "«{}» — сообщение от сервера подписки, а не локация. Подключаться к нему не к чему.",
        .unsupportedServer = "Сервер \"{}\" {}. Выберите другую локацию.",
        .missingEndpoint = "пришёл из подписки без пригодного адреса, порта или пароля — ядро xray-core не может к нему подключиться",
        .plainVlessToPublic = "подключается без шифрования (нет TLS или Reality) к публичному адресу — такое подключение ядро xray-core не принимает",
        .faultyParameter = "пришёл из подписки с ошибкой в параметре «{}» — ядро xray-core такой сервер не принимает",
        .unsupportedConnection = "использует подключение {}, которое ядро xray-core не поддерживает",
        .unsupportedProtocol = "использует протокол \"{}\", который ядро xray-core не поддерживает",
    },
};

// The reference points into the constant table above, so it stays valid after the call.
const PickErrorTexts& textsIn(AppLanguage language) { return kPickErrorTexts.pick(language); }

}  // namespace

// Without a default case, compilers that warn about unhandled enumerators can point out a new
// kind. The return after the switch covers values outside the enumeration.
std::string_view toString(UnusablePick kind) {
  switch (kind) {
    case UnusablePick::gone: return "gone";
    case UnusablePick::panelNotice: return "panelNotice";
    case UnusablePick::addressUnresolved: return "addressUnresolved";
  }
  return "gone";
}

std::string locationGoneText(AppLanguage language, std::string_view name) {
  // fmt::runtime is needed because the format string is not a compile-time constant. A placeholder
  // without an argument would make fmt throw here, while the error is being reported.
  return fmt::format(fmt::runtime(textsIn(language).locationGone), name);
}

std::string panelNoticePickText(AppLanguage language, std::string_view name) {
  return fmt::format(fmt::runtime(textsIn(language).panelNotice), name);
}

std::string unsupportedServerText(AppLanguage language, std::string_view name, std::string_view reason) {
  // The name fills the first placeholder and the reason the second, so a reason begins with a verb
  // and has no full stop: "Server "Amsterdam" uses the protocol "trojan", which xray-core does not
  // support. Choose another location."
  return fmt::format(fmt::runtime(textsIn(language).unsupportedServer), name, reason);
}

// This text has no placeholder and is copied without formatting; braces added to it would appear
// literally.
std::string missingEndpointReason(AppLanguage language) { return std::string(textsIn(language).missingEndpoint); }

std::string plainVlessToPublicReason(AppLanguage language) { return std::string(textsIn(language).plainVlessToPublic); }

// The parameter is shown as passed and not translated; throwPickError hands over names such as
// "shortId" or "extra".
std::string faultyParameterReason(AppLanguage language, std::string_view parameter) {
  return fmt::format(fmt::runtime(textsIn(language).faultyParameter), parameter);
}

// Expects a finished label such as "VLESS / KCP", which throwPickError gets from connectionLabel.
std::string unsupportedConnectionReason(AppLanguage language, std::string_view label) {
  return fmt::format(fmt::runtime(textsIn(language).unsupportedConnection), label);
}

std::string unsupportedProtocolReason(AppLanguage language, std::string_view protocol) {
  return fmt::format(fmt::runtime(textsIn(language).unsupportedProtocol), protocol);
}

}  // namespace qv
