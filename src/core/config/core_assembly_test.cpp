#include "core/config/core_assembly.h"
#include "qv_build_paths.h"

#include "core/config/core_config_errors.h"
#include "core/config/document_text.h"
#include "locations/model/location_samples_testing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

namespace qv {
namespace {

using OJson = nlohmann::ordered_json;

// --- Fixture locations. ---

LocationEntry reality(std::string name, std::string host) {
  LocationEntry e = testing_samples::realityLocation(std::move(name), std::move(host));
  e.spiderX = "/";
  return e;
}

LocationEntry tlsWs(std::string name, std::string host) {
  LocationEntry e = reality(std::move(name), std::move(host));
  e.security = "tls";
  e.transport = "ws";
  e.flow.clear();
  e.publicKey.clear();
  e.shortId.clear();
  e.spiderX.clear();
  e.sni = "cdn.example.org";
  e.path = "/ws";
  e.alpn = {"h2", "http/1.1", "fromMITM"};
  e.fingerprint = "Firefox";
  return e;
}

LocationEntry hysteria(std::string name, std::string host) {
  LocationEntry e;
  e.name = std::move(name);
  e.host = std::move(host);
  e.port = 8443;
  e.protocol = "hysteria2";
  e.security = "tls";
  e.transport = "hysteria";
  e.sni = e.host;
  e.alpn = {"h3"};
  e.password = "hy2-secret";
  return e;
}

// A panel notice row: never an outbound.
LocationEntry notice() {
  LocationEntry e;
  e.name = "Subscription expires in 3 days";
  e.host = "0.0.0.0";
  e.port = 1;
  return e;
}

RoutingCategory category(std::string id, RuleAction action, std::vector<std::string> domains,
                         std::vector<std::string> apps = {}, std::optional<std::string> exit = std::nullopt) {
  RoutingCategory c;
  c.id = std::move(id);
  c.name = c.id;
  c.action = action;
  c.domains = std::move(domains);
  for (auto& a : apps) c.apps.insert(a);
  c.exit = std::move(exit);
  return c;
}

CoreAssemblyInput baseInput(TunAttach attach) {
  CoreAssemblyInput in;
  in.apiPort = 41001;
  in.apiHosts = {"api.quorvane.com"};
  in.errorLogPath = "/home/u/.local/share/quorvane/logs/7.xray-tun.log";
  in.tunAttach = attach;
  in.splitDefaultRoute = true;
  in.locations = {reality("Amsterdam", "ams.example.net"), reality("Frankfurt", "203.0.113.10")};
  if (attach == TunAttach::none) {
    in.proxyListeners = {ProxyListener{"mixed-in", "127.0.0.1", 10808, std::nullopt, std::nullopt}};
  }
  return in;
}

// --- Golden cases. ---

struct GoldenCase {
  const char* file;
  std::function<CoreAssemblyInput()> input;
};

const GoldenCase kGoldenCases[] = {
    // Proxy mode: API inbound and one mixed inbound, no TUN inbound, no DNS rules or dns-out, the
    // first location is the main one, cloudflare DNS (1.1.1.1, fallback 9.9.9.9, bootstrap 8.8.8.8),
    // catch-all to srv-001 preceded by the UDP/443 block (vision flow carries UDP).
    {"proxy_basic.json", [] { return baseInput(TunAttach::none); }},
    // TUN with IPv6: split default routes for both families, gateway and dns with IPv6 (google:
    // 8.8.8.8 then 2001:4860:4860::8888), bootstrap 1.1.1.1, fallback 9.9.9.9, the three DNS
    // rules, the IPv6 block, tun-in block list with 192.0.2.0/30, dns-out dialing the main tag.
    {"tun_ipv6.json",
     [] {
       auto in = baseInput(TunAttach::desktop);
       in.tweaks.dnsProvider = DnsProvider::google;
       in.routingProfile.selectedServer = "Frankfurt";
       return in;
     }},
    // TUN without IPv6: no IPv6 routes, gateway or DNS; quad9 (9.9.9.9, fallback 1.1.1.1,
    // bootstrap 8.8.8.8); the notice row and a plain vless to a public host are left out, so the
    // tags stay srv-001/srv-002 over the dialable rows only.
    {"tun_no_ipv6.json",
     [] {
       auto in = baseInput(TunAttach::desktop);
       in.ipv6 = false;
       in.tunAddresses = {"192.0.2.129/30", "fdc9:5e7a:2::1/64"};
       in.tweaks.dnsProvider = DnsProvider::quad9;
       auto plain = reality("Plain", "198.51.100.7");
       plain.security = "none";
       in.locations = {notice(), plain, reality("Amsterdam", "ams.example.net"), hysteria("Tokyo", "tyo.example.net")};
       in.routingProfile.selectedServer = "Tokyo";
       return in;
     }},
    // Failover armed: balancer "main" over srv-001 falling back to srv-002, burstObservatory
    // present, every rule aimed at the main tag (dns-system, user vpn domains, catch-all) uses
    // balancerTag while the direct/block rules keep outboundTag.
    {"tun_failover.json",
     [] {
       auto in = baseInput(TunAttach::desktop);
       in.routingProfile.selectedServer = "Amsterdam";
       in.routingProfile.defaultDirect = false;
       in.routingProfile.categories = {category("cat-stream", RuleAction::vpn, {"netflix.com"}, {}, "Amsterdam"),
                                       category("cat-local", RuleAction::direct, {"bank.example"})};
       in.backupName = "Frankfurt";
       return in;
     }},
    // Category exits: a category through Frankfurt gets its own srv-002 rules (with the QUIC guard,
    // as the vision flow carries UDP); a category whose exit is not dialable ("Plain") falls back to
    // the main tag; "full:" writes nothing; "*." and "*word*" become domain:/keyword:; a CIDR makes
    // domainStrategy IPOnDemand; apps expand to their case and " (deleted)" variants, ".exe" without.
    {"tun_category_exits.json",
     [] {
       auto in = baseInput(TunAttach::desktop);
       auto plain = reality("Plain", "198.51.100.7");
       plain.security = "none";
       in.locations.push_back(plain);
       in.routingProfile.selectedServer = "Amsterdam";
       in.routingProfile.categories = {
           category("cat-de", RuleAction::vpn, {"*.spiegel.de", "geosite:category-de", "*bahn*", "full:x.de"},
                    {"firefox"}, "Frankfurt"),
           category("cat-plain", RuleAction::vpn, {"plain.example"}, {"Steam.exe"}, "Plain"),
           category("cat-lan", RuleAction::direct, {"10.0.0.0/8", "geoip:private", "intranet.example"}, {"/usr/bin/ssh"}),
           category("cat-ads", RuleAction::block, {"ads.example"}, {"tracker"}),
       };
       return in;
     }},
    // Tweaks: fragment outbound with noises and a dialerProxy on rows without masks (the masked
    // row carries finalmask instead); mux on every row except vision-flow ones, xudp 0 gives
    // "skip" and no xudpConcurrency; memory limit 200 MB gives bufferSize 25; blockTunnelledQuic
    // guards every location tag; keepOriginalDestination drops the IPv6 block and sets routeOnly.
    {"tun_tweaks.json",
     [] {
       auto in = baseInput(TunAttach::desktop);
       auto masked = tlsWs("Warsaw", "waw.example.net");
       masked.transport = "tcp";
       masked.path.clear();
       masked.tcpMasks = {OJson::parse(R"({"type":"fragment","settings":{"packets":"tlshello","length":"5-9"}})")};
       in.locations = {tlsWs("Paris", "192.0.2.77"), masked, reality("Amsterdam", "ams.example.net")};
       in.tweaks.fragmentEnabled = true;
       in.tweaks.fragmentPackets = "1-3";
       in.tweaks.noises = {{NoiseType::rand, "10-20", "10-16"}, {NoiseType::hex, "0aff", ""}};
       in.tweaks.muxEnabled = true;
       in.tweaks.muxConcurrency = 4;
       in.tweaks.xudpConcurrency = 0;
       in.tweaks.memoryLimitEnabled = true;
       in.tweaks.memoryLimitMb = 200;
       in.tweaks.blockTunnelledQuic = true;
       in.tweaks.keepOriginalDestination = true;
       in.routingProfile.categories = {category("cat-fr", RuleAction::vpn, {"lemonde.fr"}, {}, "Warsaw")};
       return in;
     }},
    // Mux with xudp: xudpConcurrency 16 and "reject"; a tls/ws row to an IP host sends its SNI as
    // the Host header; ALPN drops "fromMITM"; TLS keeps the fingerprint's case.
    {"proxy_mux_transports.json",
     [] {
       auto in = baseInput(TunAttach::none);
       auto xhttp = reality("Vienna", "vie.example.net");
       xhttp.transport = "xhttp";
       xhttp.flow.clear();
       xhttp.path = "/xh";
       xhttp.mode = "stream-one";
       xhttp.fingerprint = "hellogolang";
       xhttp.xhttpExtra = OJson::parse(R"({"xPaddingBytes":"100-1000","noGRPCHeader":true})");
       auto upgrade = tlsWs("Oslo", "osl.example.net");
       upgrade.transport = "httpupgrade";
       upgrade.hostHeader = "front.example.net";
       auto grpc = tlsWs("Rome", "rom.example.net");
       grpc.transport = "grpc";
       grpc.path = "svc";
       grpc.alpn = {"h2"};
       auto hy = hysteria("Seoul", "sel.example.net");
       hy.obfsType = "salamander";
       hy.obfsPassword = "salt";
       hy.upMbps = 50;
       hy.downMbps = 200;
       in.locations = {tlsWs("Paris", "192.0.2.77"), xhttp, upgrade, grpc, hy};
       in.tweaks.muxEnabled = true;
       return in;
     }},
    // Custom DNS, a public IPv6 address: it becomes the first server, bootstrap 8.8.8.8, fallback
    // 1.1.1.1; the TUN inbound's dns is 1.1.1.1 then the custom IPv6 address.
    {"tun_custom_dns_ipv6.json",
     [] {
       auto in = baseInput(TunAttach::desktop);
       in.tweaks.dnsProvider = DnsProvider::custom;
       in.tweaks.customDns = "2a10:50c0::ad1:ff";
       return in;
     }},
    // Custom DNS on the local network is ignored: 1.1.1.1 as with cloudflare. A LAN-sharing
    // listener in TUN mode carries the credentials; a memory limit of 20 MB gives bufferSize 4.
    {"tun_custom_dns_private.json",
     [] {
       auto in = baseInput(TunAttach::desktop);
       in.tweaks.dnsProvider = DnsProvider::custom;
       in.tweaks.customDns = "192.168.1.1";
       in.tweaks.memoryLimitEnabled = true;
       in.tweaks.memoryLimitMb = 20;
       in.proxyListeners = {ProxyListener{"mixed-lan", "0.0.0.0", 10808, "user", "pa55"}};
       return in;
     }},
    // Panel rules of the main location: block and direct domain rules, an ip rule to direct
    // (making domainStrategy IPOnDemand), a vpn rule to the main tag with its QUIC guard. With
    // defaultDirect on in TUN mode the catch-all goes direct, without the UDP/443 block; the vpn
    // category with no exit of its own counts because defaultDirect is on.
    {"tun_panel_rules.json",
     [] {
       auto in = baseInput(TunAttach::desktop);
       in.locations[0].panelRules = {
           PanelRule{PanelRuleField::domain, {"geosite:category-ads-all", "regexp:^ads\\d+\\."}, RuleAction::block},
           PanelRule{PanelRuleField::ip, {"geoip:ru", "77.88.0.0/18"}, RuleAction::direct},
           PanelRule{PanelRuleField::domain, {"domain:chatgpt.com"}, RuleAction::vpn},
       };
       in.routingProfile.defaultDirect = true;
       in.routingProfile.categories = {category("cat-vpn", RuleAction::vpn, {"youtube.com"}, {"telegram-desktop"})};
       return in;
     }},
    // Panel rules are ignored while the profile is global; with no location outbound at all the
    // dns-system rule goes direct, dns-out drops, and the catch-all blocks.
    {"tun_no_locations.json",
     [] {
       auto in = baseInput(TunAttach::desktop);
       in.locations = {notice()};
       in.routingProfile.global = true;
       in.routingProfile.categories = {category("cat-ads", RuleAction::block, {"ads.example"})};
       return in;
     }},
};

std::string goldenPath(const char* file) { return std::string(QV_SOURCE_DIR) + "/src/core/config/testdata/" + file; }

std::string render(const OJson& doc) { return doc.dump(2) + "\n"; }

TEST(CoreAssemblyGolden, DocumentsMatchReviewedFiles) {
  const bool update = std::getenv("QV_UPDATE_GOLDEN") != nullptr;
  for (const auto& c : kGoldenCases) {
    SCOPED_TRACE(c.file);
    const auto document = assembleCoreConfig(c.input()).document;
    const std::string text = render(document);
    // The text the client hands to the core is written apart from the library's, byte for byte the same.
    EXPECT_EQ(documentText(document, 2) + "\n", text);
    EXPECT_EQ(documentText(document), document.dump());
    if (update) {
      // Rewritten from this build's own output, so they prove nothing this run: the run fails
      // and the new files are a diff for a person to review against what the documents must say.
      std::ofstream(goldenPath(c.file), std::ios::binary) << text;
      ADD_FAILURE() << "QV_UPDATE_GOLDEN: " << goldenPath(c.file)
                    << " rewritten; review the diff, then run again without QV_UPDATE_GOLDEN";
      continue;
    }
    std::ifstream in(goldenPath(c.file), std::ios::binary);
    ASSERT_TRUE(in) << "missing golden file";
    std::stringstream expected;
    expected << in.rdbuf();
    EXPECT_EQ(text, expected.str());
  }
}

// --- Results beside the document. ---

TEST(CoreAssembly, ReportsFailoverExitsAndFallbacks) {
  auto in = kGoldenCases[3].input();  // failover
  auto a = assembleCoreConfig(in);
  ASSERT_TRUE(a.failover);
  EXPECT_EQ(*a.failover, (FailoverLegs{"Frankfurt", "srv-002", "srv-001"}));

  auto exits = assembleCoreConfig(kGoldenCases[4].input());  // category exits
  EXPECT_EQ(exits.outboundLocations, (std::map<std::string, std::string>{{"srv-002", "Frankfurt"}}));
  EXPECT_EQ(exits.routedThroughMain, std::vector<std::string>{"Plain"});
  EXPECT_FALSE(exits.failover);
}

TEST(CoreAssembly, RefusesABackupThatIsACategoryExitOrTheMain) {
  auto in = kGoldenCases[3].input();
  in.routingProfile.categories[0].exit = "Frankfurt";
  EXPECT_FALSE(assembleCoreConfig(in).failover);
  EXPECT_FALSE(assembleCoreConfig(in).document.contains("burstObservatory"));

  in = kGoldenCases[3].input();
  in.backupName = "Amsterdam";
  EXPECT_FALSE(assembleCoreConfig(in).failover);

  // Another QUIC class: the backup carries UDP in the clear while the main uses vision.
  in = kGoldenCases[3].input();
  in.locations[1].flow.clear();
  EXPECT_FALSE(assembleCoreConfig(in).failover);
  in.tweaks.blockTunnelledQuic = true;
  EXPECT_TRUE(assembleCoreConfig(in).failover);
}

TEST(CoreAssembly, TagsWidenPastNineHundredNinetyNine) {
  auto in = baseInput(TunAttach::none);
  in.locations.clear();
  for (int i = 0; i < 1500; ++i) in.locations.push_back(reality(fmt::format("L{}", i), "h.example.net"));
  const auto doc = assembleCoreConfig(in).document;
  EXPECT_EQ(doc["outbounds"][0]["tag"], "srv-0001");
  EXPECT_EQ(doc["outbounds"][1499]["tag"], "srv-1500");
  in.locations.resize(12);
  EXPECT_EQ(assembleCoreConfig(in).document["outbounds"][11]["tag"], "srv-012");
}

TEST(CoreAssembly, RouteExclusionCutsServerAddressesOut) {
  auto in = baseInput(TunAttach::desktop);
  in.routeExclusion = {true, false};
  in.locations = {reality("Frankfurt", "8.8.8.8")};
  auto a = assembleCoreConfig(in);
  EXPECT_EQ(a.excludedServerAddresses, std::vector<std::string>{"8.8.8.8/32"});
  const auto& routes = a.document["inbounds"][1]["settings"]["autoSystemRoutingTable"];
  ASSERT_EQ(routes.size(), 31u + 1 + 2);  // 0/1 split into 31, 128/1 and the two IPv6 halves
  EXPECT_EQ(routes[0], "64.0.0.0/2");
  EXPECT_EQ(routes[30], "8.8.8.9/32");
  EXPECT_EQ(routes[31], "128.0.0.0/1");
}

TEST(CoreAssembly, TelevisionListsLocalDomainsAndSkipsGeoMatchers) {
  auto in = baseInput(TunAttach::android);
  in.isTv = true;
  in.routingProfile.categories = {category("cat-tv", RuleAction::direct, {"geosite:netflix", "geoip:us", "tv.example"}, {"x"})};
  in.locations[0].panelRules = {PanelRule{PanelRuleField::domain, {"geosite:ads"}, RuleAction::block},
                                PanelRule{PanelRuleField::domain, {"geosite:ru", "domain:ya.ru"}, RuleAction::direct}};
  const auto doc = assembleCoreConfig(in).document;
  const auto& local = doc["dns"]["servers"][2]["domains"];
  ASSERT_EQ(local.size(), 33u);
  EXPECT_EQ(local[0], "domain:local");
  EXPECT_EQ(local[10], "domain:16.172.in-addr.arpa");
  EXPECT_EQ(local[25], "domain:31.172.in-addr.arpa");
  EXPECT_EQ(local[32], "domain:b.e.f.ip6.arpa");
  EXPECT_EQ(doc["policy"]["levels"]["0"]["bufferSize"], 16);
  EXPECT_EQ(doc["inbounds"][1]["settings"].dump(), R"({"name":"xray0","MTU":4064})");
  std::vector<std::string> rules;
  for (const auto& r : doc["routing"]["rules"]) rules.push_back(r.dump());
  const std::string all = fmt::format("{}", fmt::join(rules, "\n"));
  EXPECT_EQ(all.find("geosite:"), std::string::npos);
  EXPECT_EQ(all.find("geoip:"), std::string::npos);
  EXPECT_EQ(all.find("\"process\""), std::string::npos);  // the mobile service routes apps itself
  EXPECT_NE(all.find(R"({"type":"field","domain":["domain:ya.ru"],"outboundTag":"direct"})"), std::string::npos);
  EXPECT_NE(all.find(R"({"type":"field","domain":["domain:tv.example"],"outboundTag":"direct"})"), std::string::npos);
  // The android TUN has no desktop subnet in its block list and no IPv6 block rule.
  EXPECT_EQ(all.find("::/0"), std::string::npos);
  EXPECT_EQ(all.find("192.0.2.0/30"), std::string::npos);
}

// --- Errors for the chosen location. ---

TEST(CoreAssembly, ExplainsAnUnusableChoice) {
  struct Case {
    const char* what;
    std::function<void(CoreAssemblyInput&)> change;
    std::optional<UnusablePick> kind;  // none: UnsupportedServerError
    const char* ru;
    const char* en;
  };
  const Case cases[] = {
      {"gone", [](auto& in) { in.routingProfile.selectedServer = "Nowhere"; }, UnusablePick::gone,
       "Выбранная локация \"Nowhere\" больше не доступна в подписке. Выберите другую.",
       "The selected location \"Nowhere\" is no longer available in the subscription. Choose another one."},
      {"notice",
       [](auto& in) {
         in.locations.push_back(notice());
         in.routingProfile.selectedServer = notice().name;
       },
       UnusablePick::panelNotice,
       "«Subscription expires in 3 days» — сообщение от сервера подписки, а не локация. Подключаться к нему не к чему.",
       "«Subscription expires in 3 days» is a message from the subscription server, not a location. There is nothing to connect to."},
      {"plain to public",
       [](auto& in) {
         in.locations[1].security = "none";
         in.routingProfile.selectedServer = "Frankfurt";
       },
       std::nullopt,
       "Сервер \"Frankfurt\" подключается без шифрования (нет TLS или Reality) к публичному адресу — такое подключение ядро "
       "xray-core не принимает. Выберите другую локацию.",
       "Server \"Frankfurt\" connects without encryption (no TLS or Reality) to a public address — xray-core does not accept "
       "such a connection. Choose another location."},
      {"faulty parameter",
       [](auto& in) {
         in.locations[1].shortId = "abc";
         in.routingProfile.selectedServer = "Frankfurt";
       },
       std::nullopt,
       "Сервер \"Frankfurt\" пришёл из подписки с ошибкой в параметре «shortId» — ядро xray-core такой сервер не "
       "принимает. Выберите другую локацию.",
       "Server \"Frankfurt\" came from the subscription with an error in the parameter «shortId» — xray-core does not "
       "accept such a server. Choose another location."},
      {"unsupported pair",
       [](auto& in) {
         in.locations[1].transport = "ws";
         in.routingProfile.selectedServer = "Frankfurt";
       },
       std::nullopt,
       "Сервер \"Frankfurt\" использует подключение VLESS / WS / Reality, которое ядро xray-core не поддерживает. "
       "Выберите другую локацию.",
       "Server \"Frankfurt\" uses the connection VLESS / WS / Reality, which xray-core does not support. Choose another "
       "location."},
      {"other protocol",
       [](auto& in) {
         in.locations[1].protocol = "trojan";
         in.routingProfile.selectedServer = "Frankfurt";
       },
       std::nullopt,
       "Сервер \"Frankfurt\" использует протокол \"trojan\", который ядро xray-core не поддерживает. Выберите другую "
       "локацию.",
       "Server \"Frankfurt\" uses the protocol \"trojan\", which xray-core does not support. Choose another location."},
      {"no port",
       [](auto& in) {
         in.locations[1].port = 70000;
         in.routingProfile.selectedServer = "Frankfurt";
       },
       std::nullopt,
       "Сервер \"Frankfurt\" пришёл из подписки без пригодного адреса, порта или пароля — ядро xray-core не может к нему "
       "подключиться. Выберите другую локацию.",
       "Server \"Frankfurt\" came from the subscription without a usable address, port or password — xray-core cannot "
       "dial it. Choose another location."},
  };
  for (const auto& c : cases) {
    for (auto language : {AppLanguage::ru, AppLanguage::en}) {
      SCOPED_TRACE(c.what);
      auto in = baseInput(TunAttach::desktop);
      c.change(in);
      in.textLanguage = language;
      const char* expected = language == AppLanguage::ru ? c.ru : c.en;
      try {
        assembleCoreConfig(in);
        ADD_FAILURE() << "no error";
      } catch (const LocationPickError& e) {
        ASSERT_TRUE(c.kind);
        EXPECT_EQ(e.kind(), c.kind);
        EXPECT_EQ(e.message(), expected);
      } catch (const UnsupportedServerError& e) {
        EXPECT_FALSE(c.kind);
        EXPECT_EQ(e.message(), expected);
      }
    }
  }
}

TEST(CoreAssembly, ASelectedLocationKeepsItsTagAmongDialableRowsOnly) {
  auto in = baseInput(TunAttach::none);
  auto broken = reality("Broken", "x.example.net");
  broken.uuid.clear();
  in.locations = {notice(), broken, reality("Amsterdam", "ams.example.net"), reality("Frankfurt", "fra.example.net")};
  in.routingProfile.selectedServer = "Frankfurt";
  const auto doc = assembleCoreConfig(in).document;
  EXPECT_EQ(doc["outbounds"][1]["tag"], "srv-002");
  EXPECT_EQ(doc["outbounds"][1]["settings"]["vnext"][0]["address"], "fra.example.net");
  EXPECT_EQ(doc["routing"]["rules"].back()["outboundTag"], "srv-002");
}

}  // namespace
}  // namespace qv
