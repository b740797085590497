/*
 * Opens PEM files as GLib certificate databases and later checks a server's chain against them one
 * by one. loadTrustedCas stops at the first file it cannot open, so the caller gets the full set
 * or an exception. chainsToTrustedCa accepts as soon as one database reports no flags for the
 * chain and the host together; an empty set accepts nothing.
 */
#include "platform/tls/tls.h"

#include <stdexcept>

#include "platform/soup/soup_library.h"

namespace qv::tls {

TrustedCas loadTrustedCas(const std::vector<std::string>& pemFiles) {
  TrustedCas cas;
  for (const auto& file : pemFiles) {
    GError* error = nullptr;
    GTlsDatabase* db = g_tls_file_database_new(file.c_str(), &error);
    if (!db) {
      std::string text = error ? error->message : "unknown error";
      if (error) g_error_free(error);
      throw std::invalid_argument("cannot read the CA file " + file + ": " + text);
    }
    cas.push_back(async::GObjectRef<GTlsDatabase>::adopt(db));
  }
  return cas;
}

bool chainsToTrustedCa(SoupMessage* msg, GTlsCertificate* certificate, const TrustedCas& cas) {
  GUri* uri = soup::fn().soup_message_get_uri(msg);
  const char* host = uri ? g_uri_get_host(uri) : nullptr;
  if (!host) return false;
  int port = g_uri_get_port(uri);
  // g_uri_get_port gives -1 when the URL names no port.
  if (port <= 0) port = 443;
  GSocketConnectable* identity = g_network_address_new(host, static_cast<guint16>(port));
  bool accepted = false;
  for (const auto& db : cas) {
    GError* error = nullptr;
    const GTlsCertificateFlags flags =
        g_tls_database_verify_chain(db.get(), certificate, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, identity,
                                    nullptr, G_TLS_DATABASE_VERIFY_NONE, nullptr, &error);
    // A database that fails to run the check is passed over, so a later one can still accept.
    if (error) {
      g_error_free(error);
      continue;
    }
    if (flags == 0) {
      accepted = true;
      break;
    }
  }
  g_object_unref(identity);
  return accepted;
}

}  // namespace qv::tls
