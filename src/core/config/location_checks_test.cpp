/*
 * Exercises the checks that decide whether a location entry can be connected to, which setting
 * gets named as faulty, how an entry is labelled and copied, and which TCP masks survive reading.
 * Two builders supply a valid Reality entry and an unencrypted one, and a helper applies a change
 * to a copy, so most cases differ from a known-good entry just in what they test. The core's own
 * verdict comes through a replaceable query, and the test that swaps it has to put the old one
 * back.
 */
#include "core/config/location_checks.h"

#include "core/config/outbound_builders.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// A baseline that passes the connectable check, so a negative case built from it fails because of
// its change. The protocol stays at the default of LocationEntry, which the label test shows to be
// vless.
LocationEntry realityEntry() {
  LocationEntry e;
  e.name = "Amsterdam";
  e.uuid = "0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d";
  e.host = "ams.example.net";
  e.port = 443;
  e.security = "reality";
  e.transport = "tcp";
  e.flow = "xtls-rprx-vision";
  e.sni = "www.example.com";
  // A 32-byte key takes 43 characters in unpadded base64: 256 bits at 6 bits each, rounded up.
  e.publicKey = std::string(43, 'K');
  e.shortId = "abcd";
  return e;
}

// Public key, short id and SNI stay filled in from the Reality entry. With security "none" the
// host decides the outcome, which is why it is the parameter.
LocationEntry plainEntry(std::string host) {
  LocationEntry e = realityEntry();
  e.security = "none";
  e.flow.clear();
  e.host = std::move(host);
  return e;
}

// Takes the entry by value, so the change touches a private copy and cannot leak into another
// case.
template <class F>
LocationEntry with(LocationEntry e, F change) {
  change(e);
  return e;
}

TEST(ConnectableLocation, DecidesEachEntry) {
  struct Case {
    const char* what;
    LocationEntry entry;
    bool connectable;
  };
  // The key rows separate length from alphabet. The line-break row holds 20 + 23 = 43 key
  // characters around a CR LF and passes, while 42 characters fail. The "+" row and the non-ASCII
  // row (41 + 2 UTF-8 bytes) both come to 43 bytes, so a length check alone would let them
  // through. The padded row has 44.
  const Case cases[] = {
      {"reality over tcp", realityEntry(), true},
      {"plain vless to a LAN address", plainEntry("192.168.1.10"), true},
      {"plain vless to a .lan name", plainEntry("router.lan"), true},
      {"plain vless to a single label", plainEntry("nas"), true},
      {"plain vless to bracketed link-local", plainEntry("[fe80::1]"), true},
      {"plain vless to a public address", plainEntry("8.8.8.8"), false},
      {"plain vless to a public name", plainEntry("vpn.example.com"), false},
      {"reality with ws", with(realityEntry(), [](auto& e) { e.transport = "ws"; }), false},
      {"tls with ws", with(realityEntry(), [](auto& e) { e.security = "tls"; e.transport = "ws"; e.flow.clear(); }), true},
      {"unknown security", with(realityEntry(), [](auto& e) { e.security = "xtls"; }), false},
      {"unknown transport", with(realityEntry(), [](auto& e) { e.transport = "kcp"; }), false},
      {"bad id", with(realityEntry(), [](auto& e) { e.uuid = std::string(31, 'a'); }), false},
      {"bad flow", with(realityEntry(), [](auto& e) { e.flow = "xtls-rprx-direct"; }), false},
      {"bad xhttp mode", with(realityEntry(), [](auto& e) { e.transport = "xhttp"; e.flow.clear(); e.mode = "fast"; }), false},
      {"mode ignored off xhttp", with(realityEntry(), [](auto& e) { e.mode = "fast"; }), true},
      {"public key with a line break", with(realityEntry(), [](auto& e) { e.publicKey = std::string(20, 'K') + "\r\n" + std::string(23, 'K'); }), true},
      {"short public key", with(realityEntry(), [](auto& e) { e.publicKey = std::string(42, 'K'); }), false},
      {"url-safe public key", with(realityEntry(), [](auto& e) { e.publicKey = std::string(41, 'K') + "_-"; }), true},
      {"standard base64 public key", with(realityEntry(), [](auto& e) { e.publicKey = std::string(42, 'K') + "+"; }), false},
      {"padded public key", with(realityEntry(), [](auto& e) { e.publicKey = std::string(43, 'K') + "="; }), false},
      {"public key with a non-ASCII letter", with(realityEntry(), [](auto& e) { e.publicKey = std::string(41, 'K') + "\xc3\xa9"; }), false},
      {"other protocol", with(realityEntry(), [](auto& e) { e.protocol = "trojan"; }), false},
      // One malformed row must not reach the core: it would refuse the whole document.
      {"empty host", with(realityEntry(), [](auto& e) { e.host.clear(); }), false},
      {"port 0", with(realityEntry(), [](auto& e) { e.port = 0; }), false},
      {"port 65536", with(realityEntry(), [](auto& e) { e.port = 65536; }), false},
      {"hysteria2", with(LocationEntry{}, [](auto& e) { e.protocol = "hysteria2"; e.host = "h.example"; e.port = 443; e.password = "pw"; e.security = "bogus"; }), true},
      {"hysteria2 without password", with(LocationEntry{}, [](auto& e) { e.protocol = "hysteria2"; e.host = "h.example"; e.port = 443; }), false},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the label tells
  // which row broke.
  for (const auto& c : cases) EXPECT_EQ(isConnectableLocation(c.entry), c.connectable) << c.what;
}

TEST(ConnectableLocation, NamesTheFaultySetting) {
  // A short id is hex digits in pairs, at most 16, and may be empty. 17 and 3 digits fail on
  // length; "ab\nc" has an even length of 4, so it fails on the character. A line break is
  // tolerated in the public key but not here.
  const std::pair<std::string, std::optional<std::string>> shortIds[] = {
      {std::string(17, 'a'), "shortId"}, {"abc", "shortId"}, {"", std::nullopt}, {"zz", "shortId"}, {"0123456789abcdef", std::nullopt},
      {"ABCDEF09", std::nullopt}, {"ab\n", "shortId"}, {"ab\nc", "shortId"}};
  for (const auto& [shortId, expected] : shortIds) {
    EXPECT_EQ(faultyLocationSetting(with(realityEntry(), [&](auto& e) { e.shortId = shortId; })), expected) << shortId;
  }
  // The fault is reported as "id", the key written to the outbound, not as the field name uuid.
  EXPECT_EQ(faultyLocationSetting(with(realityEntry(), [](auto& e) { e.uuid.clear(); })), "id");
}

TEST(ConnectableLocation, HonoursTheCoreVerdict) {
  // This entry has to pass the other checks, so that the query alone changes the answer; the
  // expectations after the restore confirm it.
  auto refused = with(realityEntry(), [](auto& e) { e.transport = "xhttp"; e.flow.clear(); e.xhttpExtra = OrderedJson{{"x", 1}}; });
  // The query outlives this test, so it is kept here and restored below. The checks in between are
  // EXPECTs, which do not return early and skip the restore.
  auto previous = setRefusedByCoreQuery([](const LocationEntry& e) { return e.xhttpExtra.has_value(); });
  EXPECT_FALSE(isConnectableLocation(refused));
  EXPECT_TRUE(isConnectableLocation(realityEntry()));
  EXPECT_EQ(vlessParameterProblem(refused), "extra");
  setRefusedByCoreQuery(previous);
  EXPECT_TRUE(isConnectableLocation(refused));
  EXPECT_EQ(vlessParameterProblem(refused), std::nullopt);
}

TEST(LocationLabels, DescribeTheConnection) {
  EXPECT_EQ(connectionLabel(with(realityEntry(), [](auto& e) { e.transport = "xhttp"; })), "VLESS / XHTTP / Reality");
  // For hysteria2 the protocol is matched without regard to case and the transport is left out of
  // the label.
  EXPECT_EQ(connectionLabel(with(LocationEntry{}, [](auto& e) { e.protocol = "Hysteria2"; e.security = "tls"; })), "Hysteria2 / TLS");
  EXPECT_EQ(connectionLabel(plainEntry("x")), "VLESS / TCP");
  EXPECT_TRUE(isPlainVlessToPublicAddress(plainEntry("1.2.3.4")));
  EXPECT_FALSE(isPlainVlessToPublicAddress(plainEntry("10.0.0.2")));
  EXPECT_FALSE(isPlainVlessToPublicAddress(realityEntry()));
}

TEST(CopyServerEntry, ReplacesOnlyWhatIsGiven) {
  auto e = realityEntry();
  EXPECT_EQ(copyServerEntry(e), e);
  auto copy = copyServerEntry(e, {.host = "203.0.113.5", .sni = "ams.example.net"});
  EXPECT_EQ(copy.host, "203.0.113.5");
  EXPECT_EQ(copy.sni, "ams.example.net");
  // Undoing the two replacements and comparing whole entries shows that no other compared field
  // was altered.
  copy.host = e.host;
  copy.sni = e.sni;
  EXPECT_EQ(copy, e);
}

TEST(ReadTcpMasks, KeepsValidFragmentMasksOfAList) {
  auto masks = readTcpMasks(OrderedJson::parse(
      R"([{"type":"fragment","settings":{"packets":"TLSHello","length":"1-3"}},{"type":"fragment","settings":{}}])"));
  ASSERT_EQ(masks.size(), 1u);
  // The mask with empty settings is dropped, the packets value is lower-cased, and comparing the
  // dump also pins the member order.
  EXPECT_EQ(masks[0]["settings"].dump(), R"({"packets":"tlshello","length":"1-3"})");
  EXPECT_TRUE(readTcpMasks(OrderedJson::object()).empty());
}

}  // namespace
}  // namespace qv
