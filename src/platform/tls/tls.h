#pragma once
// Extra certificate authorities trusted by one client on top of the system's: the HTTP and the
// WebSocket clients both accept a server whose chain the system refused when it chains to one
// of them, under the same identity rules (names and IP addresses).

#include <string>
#include <vector>

#include <gio/gio.h>
#include <libsoup/soup.h>  // types only: the library is opened on first use

#include "platform/async/gobject_ref.h"

namespace qv::tls {

using TrustedCas = std::vector<async::GObjectRef<GTlsDatabase>>;

// Reads PEM files; throws std::invalid_argument naming the file that cannot be read.
TrustedCas loadTrustedCas(const std::vector<std::string>& pemFiles);

// For a message's "accept-certificate" signal: true when the certificate chains to one of the
// extra CAs and matches the message's host.
bool chainsToTrustedCa(SoupMessage* msg, GTlsCertificate* certificate, const TrustedCas& cas);

}  // namespace qv::tls
