// The competing software scan over fixture trees: kernel interface directories and route files
// for the tunnel kinds a test machine cannot make, proc trees for the rules about whose
// processes are named, and listings handed in.
#include "features/diagnostics/adapters/competing_software.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "features/diagnostics/adapters/vpn_adapters.h"
#include "platform/async/main_loop.h"
#include "platform/files/files.h"
#include "shell/log/app_log.h"
#include "support/app_log_lines.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Fixture files need no atomic write, and a test writes hundreds of them.
void writeFixtureFile(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

// One interface directory as the kernel lays it out; entries not given are absent.
struct FakeInterface {
  std::string name;
  // Source of `devType`, through its DEVTYPE line; an interface without one, such as kTun, has to
  // be judged by its other entries.
  std::optional<std::string> uevent;
  std::optional<std::string> type;
  std::optional<std::string> tunFlags;
  // The lowest bit means "up": 0x1003 reads as `isUp`, while 0x1002, used for a downed interface,
  // does not.
  std::optional<std::string> flags = "0x1003";
  // `master` and `brport` are two separate signs of membership, and either alone is enough for
  // `hasMaster`.
  bool master = false;
  bool brport = false;
  // The link that marks hardware. It rules an interface out as a tunnel and lets it count as the
  // physical uplink beside a PPP link.
  bool device = false;
};

// Keeps the interface directories under "net" and the route table beside it, so the route file can
// never be taken for an interface.
class SysfsTree {
 public:
  // Adds one interface and is meant to be called once per name: the directory may already exist,
  // but creating a `master` or `device` link a second time throws.
  void add(const FakeInterface& i) {
    const fs::path dir = root() / i.name;
    fs::create_directories(dir);
    // Writes a value with the trailing newline that kernel files carry, so the readers under test
    // have to trim it. A value not given leaves no file at all, which is a different case from an
    // empty file.
    const auto put = [&](const char* file, const std::optional<std::string>& value) {
      if (value) writeFixtureFile(dir / file, *value + "\n");
    };
    put("uevent", i.uevent);
    put("type", i.type);
    put("tun_flags", i.tunFlags);
    put("flags", i.flags);
    // The kernel makes these links; dangling ones are enough, as they are never followed.
    if (i.master) fs::create_symlink("../br0", dir / "master");
    // A directory here rather than a link; its mere presence is what counts, as the "br-member"
    // case shows with no `master` beside it.
    if (i.brport) fs::create_directories(dir / "brport");
    if (i.device) fs::create_symlink("../../../devices/pci0000:00/0000:00:03.0", dir / "device");
  }
  // A route table whose default routes leave through `uplinks`.
  fs::path routeFile(const std::vector<std::string>& uplinks) const {
    // The heading row, which must not be read as a route.
    std::string text = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    text += "eth9\t0010A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n";
    // Destination and mask both zero make this a default route; the gateway 0100A8C0 is
    // 192.168.0.1.
    for (const auto& u : uplinks) text += u + "\t00000000\t0100A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n";
    // A row with too few columns, which the parser has to skip without giving up the rows before
    // it.
    text += "short line\n";
    // Each call overwrites this same file, so a path returned earlier shows the uplinks of the
    // latest call. Use the result before asking for another table.
    const fs::path file = dir_.path() / "route";
    writeFixtureFile(file, text);
    return file;
  }
  fs::path root() const { return dir_.path() / "net"; }

 private:
  files::TempDir dir_{"qv-sysfs-"};
};

// In `tun_flags` the low bits give the mode: 1 is TUN, as here, and 2 is TAP, as in kTap. Type
// 65534 is the kernel's "no link-layer header".
const FakeInterface kTun{.name = "tun3", .type = "65534", .tunFlags = "0x1001"};
const FakeInterface kTap{.name = "corp0", .type = "1", .tunFlags = "0x1002"};
// Has no `tun_flags`, and its name says nothing of WireGuard, so only the DEVTYPE line can
// identify it.
const FakeInterface kWireGuard{.name = "office", .uevent = "DEVTYPE=wireguard\nINTERFACE=office\nIFINDEX=7", .type = "65534"};
// Type 512 is the kernel's PPP link type, the only sign of a tunnel given here.
const FakeInterface kPpp{.name = "ppp0", .type = "512"};
const FakeInterface kEthernet{.name = "eth0", .uevent = "INTERFACE=eth0", .type = "1", .device = true};

// Each fact is read on its own: an entry that is missing or malformed leaves that one fact at its
// default and does not spoil the rest.
TEST(InterfaceFacts, AreReadFromTheInterfaceDirectory) {
  SysfsTree sys;
  sys.add(kTun);
  // The last DEVTYPE line wins and is trimmed, giving "amneziawg". The decimal 4098 equals 0x1002,
  // so both notations must be read, and the cleared low bit of `flags` leaves `isUp` false.
  sys.add({.name = "tap5", .uevent = "DEVTYPE=old\nDEVTYPE= amneziawg ", .type = "1", .tunFlags = "4098",
           .flags = "0x1002", .master = true});
  // "oops" gives no `arpType`, and the absent `flags` file reads as down.
  sys.add({.name = "br-member", .type = "oops", .flags = std::nullopt, .brport = true});
  sys.add(kEthernet);
  struct Case {
    std::string name;
    std::optional<InterfaceFacts> facts;
  };
  // The last five rows must give none. "tun3/../eth0" would resolve to a directory that exists, so
  // the name itself has to be refused before any path is built from it.
  const std::vector<Case> cases = {
      {"tun3", InterfaceFacts{.tunFlags = 0x1001, .arpType = 65534, .isUp = true}},
      {"tap5", InterfaceFacts{.devType = "amneziawg", .hasMaster = true, .tunFlags = 4098, .arpType = 1}},
      {"br-member", InterfaceFacts{.hasMaster = true}},
      {"eth0", InterfaceFacts{.hasDevice = true, .arpType = 1, .isUp = true}},
      {"missing", std::nullopt},
      {"", std::nullopt},
      {"..", std::nullopt},
      {".", std::nullopt},
      {"tun3/../eth0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(readInterfaceFacts(sys.root(), c.name), c.facts) << c.name;
}

// Checks two steps separately: the kind follows from the name and the facts, and the product adds
// conditions of its own, such as being up and, for PPP, the routes.
TEST(InterfaceFacts, TheKindOfATunnelAndTheProductItStandsFor) {
  SysfsTree sys;
  // TUN flags together with a hardware link: the `device` entry outweighs the flags, so this has
  // no kind.
  const auto withDevice = FakeInterface{.name = "tun7", .tunFlags = "0x1001", .device = true};
  // Carries the same TAP flags as corp0 but gets no kind, which is why `tunnelAdapterKind` needs
  // the name as well as the facts.
  const auto vmTap = FakeInterface{.name = "vnet3", .tunFlags = "0x1002"};
  // The same type and flags as tun3; only the name keeps our own tunnel from being reported as
  // another product's.
  const auto own = FakeInterface{.name = "quorvane-tun", .type = "65534", .tunFlags = "0x1001"};
  const auto bridged = FakeInterface{.name = "tap9", .tunFlags = "0x1002", .master = true};
  // Still of kind tun while down, but it stands for no product, since a tunnel that is not up
  // cannot take traffic.
  const auto down = FakeInterface{.name = "tun8", .tunFlags = "0x1001", .flags = "0x1002"};
  // Type 65534 alone must not make a tunnel, and neither must a DEVTYPE other than those of
  // tunnels.
  const auto plainWg = FakeInterface{.name = "wgx", .uevent = "DEVTYPE=bridge", .type = "65534"};
  for (const auto& i : {kTun, kTap, kWireGuard, kPpp, kEthernet, withDevice, vmTap, own, bridged, down, plainWg}) sys.add(i);
  struct Case {
    std::string name;
    std::optional<TunnelAdapterKind> kind;
    std::optional<std::string> product;  // with eth0 as the other uplink
  };
  const std::vector<Case> cases = {
      {"tun3", TunnelAdapterKind::tun, "Another VPN (tun/tap)"},
      {"corp0", TunnelAdapterKind::tap, "Another VPN (tun/tap)"},
      {"office", TunnelAdapterKind::wireguard, "WireGuard"},
      {"ppp0", TunnelAdapterKind::ppp, "Another VPN (PPP)"},
      {"eth0", std::nullopt, std::nullopt},
      {"tun7", std::nullopt, std::nullopt},
      {"vnet3", std::nullopt, std::nullopt},
      {"quorvane-tun", std::nullopt, std::nullopt},
      {"tap9", std::nullopt, std::nullopt},
      {"tun8", TunnelAdapterKind::tun, std::nullopt},
      {"wgx", std::nullopt, std::nullopt},
  };
  // eth0 has to be among the uplinks, or ppp0 would count as the machine's own connection and lose
  // its product.
  const auto routes = sys.routeFile({"ppp0", "eth0"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto facts = readInterfaceFacts(sys.root(), c.name);
    // Stops the test here when the facts are missing, as the lines below dereference them.
    ASSERT_TRUE(facts);
    EXPECT_EQ(tunnelAdapterKind(c.name, *facts), c.kind);
    EXPECT_EQ(productOfTunnelAdapter(c.name, *facts, sys.root(), routes), c.product);
  }
}

// A PPP link counts only beside a default route through hardware: alone it is the uplink.
TEST(InterfaceFacts, APppLinkCountsOnlyBesideAHardwareUplink) {
  SysfsTree sys;
  sys.add(kPpp);
  sys.add(kEthernet);
  sys.add(kTun);
  // The set holds exactly the two uplinks, so the heading, the eth9 subnet route and the short row
  // were all left out.
  EXPECT_EQ(defaultRouteInterfaces(sys.routeFile({"ppp0", "eth0"})), (std::set<std::string>{"ppp0", "eth0"}));
  EXPECT_TRUE(pppBesidePhysicalUplink("ppp0", sys.root(), sys.routeFile({"ppp0", "eth0"})));
  EXPECT_FALSE(pppBesidePhysicalUplink("ppp0", sys.root(), sys.routeFile({"ppp0"})));
  // tun3 also holds a default route but has no `device` link, so ppp0 may still be the real
  // uplink.
  EXPECT_FALSE(pppBesidePhysicalUplink("ppp0", sys.root(), sys.routeFile({"ppp0", "tun3"})));
  // An uplink with no interface directory cannot be shown to be hardware and does not count.
  EXPECT_FALSE(pppBesidePhysicalUplink("ppp0", sys.root(), sys.routeFile({"ppp0", "gone0"})));
  EXPECT_FALSE(pppBesidePhysicalUplink("ppp0", sys.root(), "/nonexistent/route"));
  // An unreadable table gives none, not an empty set, so callers can tell it from a machine
  // without default routes.
  EXPECT_EQ(defaultRouteInterfaces("/nonexistent/route"), std::nullopt);
}

// The whole text, once trimmed, must be a number: "12ab" gives none rather than 12, and a bare
// "0x" gives none rather than 0.
TEST(SysfsNumber, DecimalHexadecimalOrNone) {
  files::TempDir dir("qv-sysfs-number-");
  for (const auto& [content, value] : std::vector<std::pair<std::string, std::optional<std::int64_t>>>{
           {"0x1002\n", 0x1002}, {" 512 ", 512}, {"65534", 65534}, {"0x", std::nullopt}, {"0xzz", std::nullopt},
           {"12ab", std::nullopt}, {"", std::nullopt}, {"-1", -1}}) {
    writeFixtureFile(dir.path() / "n", content);
    EXPECT_EQ(readSysfsNumber(dir.path() / "n"), value) << content;
  }
  EXPECT_EQ(readSysfsNumber(dir.path() / "missing"), std::nullopt);
}

TEST(FindVpnAdapters, NamesPrefixesAndKernelKindsInListingOrderOncePerProduct) {
  SysfsTree sys;
  sys.add(kTun);
  sys.add({.name = "tun4", .tunFlags = "0x1001"});
  sys.add({.name = "vnet3", .tunFlags = "0x1002"});
  // Its name alone would match WireGuard; `master` is what must keep it out of the findings.
  sys.add({.name = "wg1", .master = true});
  sys.add(kWireGuard);
  // Several rows, such as wg0 and eth5, have no directory in the tree: a match by name or address
  // prefix must not depend on kernel facts being readable.
  const std::vector<net::NetworkInterface> listing = {
      {"eth0", {"192.168.1.5"}},
      {"quorvane-tun", {"192.0.2.1"}},
      {" SingBox-Tun ", {"172.19.0.1"}},
      {"wg0", {"10.0.0.2"}},
      {"tailscale0", {"169.254.10.1", "fe80::1"}},  // link-local only: never a finding
      {"warp", {"FE80::2"}},
      {"eth5", {"26.12.0.7"}},
      {"tun3", {"10.8.0.2"}},
      {"tun4", {"10.9.0.2"}},                       // a second tun/tap: the first one stands
      {"vnet3", {"10.10.0.2"}},                     // a virtual machine's tap
      {"wg1", {"10.11.0.2"}},                       // a bridge member, even with a signature name
      {"office", {"10.12.0.2"}},                    // WireGuard again, by its kernel kind
      {"unlisted", {""}},
  };
  const auto found = findVpnAdapters(listing, sys.root(), sys.routeFile({"eth0"}));
  EXPECT_EQ(found, (std::vector<SoftwareConflict>{
                       {"wg0", std::nullopt, "WireGuard", ConflictSource::adapter},
                       {"eth5", std::nullopt, "Radmin VPN", ConflictSource::adapter},
                       {"tun3", std::nullopt, "Another VPN (tun/tap)", ConflictSource::adapter},
                   }));
}

// A proc tree of a machine whose scan runs as uid 1000: readable program links, a deleted
// program, and processes whose program cannot be read, of root, of this user and of another.
class ProcTree {
 public:
  // The scanning user comes from the tree's own `self/status`, so the result does not hang on who
  // runs the tests. "uptime" stands for the entries of /proc that are not processes and must be
  // passed over.
  ProcTree() {
    fs::create_directories(root() / "self");
    writeFixtureFile(root() / "self" / "status", "Name:\tscan\nUid:\t1000\t1000\t1000\t1000\n");
    writeFixtureFile(root() / "uptime", "1.0 1.0\n");
  }
  void process(int pid, std::optional<std::string> exe, int uid, std::optional<std::string> comm) {
    const fs::path dir = root() / std::to_string(pid);
    fs::create_directories(dir);
    // An unreadable link reads as no link at all: a plain file stands in for it.
    if (exe) {
      // The target need not exist, as only the text of the link is read.
      fs::create_symlink(*exe, dir / "exe");
    } else {
      writeFixtureFile(dir / "exe", "");
    }
    // Only the first Uid field, the real user, varies. The effective one is 0 throughout, so a
    // reader that took the wrong column would treat each process as root's and name "clash" below.
    writeFixtureFile(dir / "status", "Name:\tx\nUid:\t" + std::to_string(uid) + "\t0\t0\t0\n");
    if (comm) writeFixtureFile(dir / "comm", *comm + "\n");
  }
  fs::path root() const { return dir_.path() / "proc"; }

 private:
  files::TempDir dir_{"qv-proc-"};
};

TEST(ListProcessNames, ProgramsFirstThenTheCommOfRootsAndOwnProcessesOnly) {
  ProcTree proc;
  proc.process(1, "/usr/lib/systemd/systemd", 0, "systemd");
  // The kernel appends " (deleted)" when a running program's file is gone, as after an update; the
  // suffix must go before the name is taken.
  proc.process(10, "/opt/nekoray/nekoray (deleted)", 1000, "nekoray");
  proc.process(11, "/usr/bin/sleep", 1000, "sleep");
  proc.process(12, std::nullopt, 0, "  tpws  ");      // root's: named by its comm
  proc.process(13, std::nullopt, 1000, "mihomo");     // ours
  proc.process(14, std::nullopt, 1001, "clash");      // another user's: not named
  proc.process(15, std::nullopt, 1000, "   ");        // an empty comm names nothing
  proc.process(16, "/usr/bin/sleep", 1000, "sleep");  // seen already
  // Neither program nor comm can be read: the process is skipped and the listing goes on.
  proc.process(17, std::nullopt, 0, std::nullopt);
  EXPECT_EQ(listProcessNames(ProcFs(proc.root())),
            (std::vector<std::string>{"systemd", "nekoray", "sleep", "tpws", "mihomo"}));
  // No process list at all gives none, which the scan reports as an unreadable source, unlike an
  // empty list.
  EXPECT_EQ(listProcessNames(ProcFs("/nonexistent/proc")), std::nullopt);
}

// Names are trimmed and compared without regard to case, and the detail keeps the trimmed
// spelling. The twelve names give six conflicts: "bash" and "xray" match nothing, and later names
// of a product already found, such as "Clash Verge" after "clash-verge", are dropped.
TEST(MatchProcessProducts, TheTablesByNameAndByTheirExeNamesOncePerProduct) {
  const std::vector<std::string> names = {"bash",     " NekoRay ", "tpws",        "nfqws",  "hiddify", "clash-verge",
                                          "v2rayA",   "winws.exe", "Clash Verge", "mihomo", "xray",    "v2raya.exe"};
  EXPECT_EQ(matchProcessProducts(names), (std::vector<SoftwareConflict>{
                                             {"NekoRay", std::nullopt, "NekoRay", ConflictSource::process},
                                             {"tpws", std::nullopt, "Zapret", ConflictSource::process},
                                             {"hiddify", std::nullopt, "Hiddify", ConflictSource::process},
                                             {"clash-verge", std::nullopt, "Clash Verge", ConflictSource::process},
                                             {"v2rayA", std::nullopt, "v2rayA", ConflictSource::process},
                                             {"mihomo", std::nullopt, "Mihomo", ConflictSource::process},
                                         }));
}

TEST(FormatCompetingSoftware, Lines) {
  using Lines = std::vector<std::pair<AppLogLevel, std::string>>;
  const SoftwareConflict wg{"wg0", std::nullopt, "WireGuard", ConflictSource::adapter};
  const SoftwareConflict neko{"nekoray", std::nullopt, "NekoRay", ConflictSource::process};
  // The info level is kept for a complete scan that found nothing; an unreadable source alone
  // already raises the line to a warning.
  EXPECT_EQ(formatCompetingSoftware({}), (Lines{{AppLogLevel::info, "competing VPN/proxy software: none detected"}}));
  EXPECT_EQ(formatCompetingSoftware({{}, {ConflictSource::process}}),
            (Lines{{AppLogLevel::warning,
                    "competing VPN/proxy software: none detected in what could be read — processes: not readable"}}));
  // The number counts the conflicts, not the unreadable sources, which are joined in the heading
  // line. One indented line per conflict follows in scan order.
  EXPECT_EQ(formatCompetingSoftware({{wg, neko}, {ConflictSource::adapter, ConflictSource::systemProxy}}),
            (Lines{{AppLogLevel::warning,
                    "competing VPN/proxy software (2) — adapters, system proxy: not readable:"},
                   {AppLogLevel::warning, "  WireGuard  [adapter: wg0]"},
                   {AppLogLevel::warning, "  NekoRay  [process: nekoray]"}}));
}

class ScanTest : public ::testing::Test {
 protected:
  // The log outlives a single test, so it is emptied first and the lines checked later can come
  // only from this one.
  void SetUp() override { resetAppLogForTests(); }
};

TEST_F(ScanTest, UnreadableSourcesAreNamedAndWhatWasReadStillCounts) {
  SysfsTree sys;
  ProcTree proc;
  proc.process(20, "/opt/NekoBox/nekobox", 1000, "nekobox");
  // `listInterfaces` is not given here and so still points at the machine's real interfaces until
  // the next statement replaces it.
  CompetingSoftwareScanner scanner{.sysfsRoot = sys.root(), .routeFile = sys.routeFile({}), .procRoot = proc.root()};
  // The throw must not escape the scan: it puts `adapter` among the unreadable sources, and the
  // process found below is still reported.
  scanner.listInterfaces = []() -> std::vector<net::NetworkInterface> { throw std::runtime_error("netlink refused"); };
  EXPECT_EQ(async::runUntil(scanCompetingSoftware(scanner), 10s),
            (CompetingSoftwareScan{{{"nekobox", std::nullopt, "NekoBox", ConflictSource::process}}, {ConflictSource::adapter}}));

  // The same product through an adapter and a process: the adapter, found first, stands.
  scanner.listInterfaces = [] { return std::vector<net::NetworkInterface>{{"wg0", {"10.0.0.2"}}}; };
  proc.process(21, "/usr/bin/wireguard", 1000, "wireguard");
  scanner.procRoot = "/nonexistent/proc";
  EXPECT_EQ(async::runUntil(scanCompetingSoftware(scanner), 10s),
            (CompetingSoftwareScan{{{"wg0", std::nullopt, "WireGuard", ConflictSource::adapter}}, {ConflictSource::process}}));

  // An empty listing is a successful read, so only the processes, whose root still does not exist,
  // are named as unreadable.
  scanner.listInterfaces = [] { return std::vector<net::NetworkInterface>{}; };
  async::runUntil(logCompetingSoftware(scanner), 10s);
  EXPECT_EQ(test::appLogLinesWith("competing VPN/proxy software"),
            (std::vector<std::string>{"warning [netdiag] competing VPN/proxy software: none detected in what could be "
                                      "read — processes: not readable"}));
}

// The shared run is kept outside the callers, with no handle passed in, so each run started here
// must also be completed here or it would be handed to whoever calls next.
TEST(SharedConflictScan, CallersDuringARunShareItAndTheNextCallStartsAgain) {
  int started = 0;
  // Holds the completer of the latest run; each start replaces it, so `pending` must be completed
  // before another scan is started.
  std::optional<async::Completer<std::vector<SoftwareConflict>>> pending;
  const auto start = [&] {
    ++started;
    pending.emplace();
    return pending->future();
  };
  // Both calls come before the completion, so the second must join the first run without calling
  // `start`; the count of 1 proves it.
  auto first = sharedConflictScan(start);
  auto second = sharedConflictScan(start);
  EXPECT_EQ(started, 1);
  const std::vector<SoftwareConflict> found = {{"tun3", std::nullopt, "Another VPN (tun/tap)", ConflictSource::adapter}};
  pending->complete(found);
  // Waiting for the result also lets the run end, which has to happen before the third call can
  // start a new one.
  EXPECT_EQ(async::runUntil(first), found);
  EXPECT_EQ(async::runUntil(second), found);
  // A failed scan is forgotten too.
  auto third = sharedConflictScan(start);
  EXPECT_EQ(started, 2);
  pending->completeError(std::make_exception_ptr(std::runtime_error("scan failed")));
  // The error reaches the caller as thrown, and the count of 3 after the next call shows that the
  // failed run was not kept.
  EXPECT_THROW(async::runUntil(third), std::runtime_error);
  auto fourth = sharedConflictScan(start);
  EXPECT_EQ(started, 3);
  pending->complete({});
  EXPECT_EQ(async::runUntil(fourth), std::vector<SoftwareConflict>{});
}

TEST(PhysicalAdapterHasAddress, OnlyAnInterfaceThatIsNeitherOursNorAnotherProductsWithARoutableAddress) {
  struct Case {
    const char* what;
    std::vector<net::NetworkInterface> interfaces;
    bool physical;
  };
  // One routable address is enough, even beside link-local ones, and the link-local test ignores
  // case, as "FE80::2" shows. tailscale0 is refused by its name although its address is not
  // link-local.
  const std::vector<Case> cases = {
      {"only our tunnel and a signature-named adapter",
       {{"quorvane-tun", {"192.0.2.1"}}, {"tailscale0", {"100.64.0.2"}}}, false},
      {"an uplink beside them", {{"quorvane-tun", {"192.0.2.1"}}, {"eth0", {"192.168.1.5"}}}, true},
      {"link-local and loopback only", {{"eth0", {"169.254.3.4", "fe80::1", "FE80::2"}}, {"lo", {"127.0.0.1", "::1"}}}, false},
      {"an IPv6 uplink", {{"wlp2s0", {"fe80::1", "2a00:1:2:3::5"}}}, true},
      // Address prefixes are not used here: an uplink in 26.0.0.0/8 is a real network.
      {"the first row's prefix", {{"eth1", {"26.12.0.7"}}}, true},
      {"no interfaces", {}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(physicalAdapterHasAddress(c.interfaces), c.physical) << c.what;
}

}  // namespace
}  // namespace qv
