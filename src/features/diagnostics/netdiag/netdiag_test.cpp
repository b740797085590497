// The filter of host command output: collapsed runs of similar lines, masked IPv6 addresses,
// the resolver report with our tunnel after Global, and the 80-line cut.
#include "features/diagnostics/netdiag/netdiag.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace qv {
namespace {

using Lines = std::vector<std::string>;

// Fills the pattern with `count` consecutive numbers beginning at `from`, so ("x {}", 0, 5) gives
// "x 0" to "x 4". The pattern is known only at run time and so has to go through fmt::runtime; a
// positional {0} puts the same number in several places of one line.
Lines numbered(const std::string& pattern, int from, int count) {
  Lines out;
  for (int i = from; i < from + count; ++i) out.push_back(fmt::format(fmt::runtime(pattern), i));
  return out;
}

// Concatenates the parts in order, which lets a case set a generated run between fixed lines.
Lines joined(std::initializer_list<Lines> parts) {
  Lines out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The count in a marker is the length of the run less the three members that are kept: ten lines
// give 7, four give 1. Three lines are below the threshold and must come back as they were.
TEST(CollapseSimilarLines, RunsOfFourOrMoreKeepTheirEnds) {
  const Lines ten = numbered("10.{0}.0.0/24 dev eth0 proto kernel scope link src 10.{0}.0.1", 1, 10);
  // Five pairs whose two lines alternate, so no line is like its neighbour and only the two-line
  // unit repeats. The first two pairs are indexes 0 to 3, the last is 8 and 9, and the 2 pairs
  // between them are counted.
  Lines block;
  for (int i = 0; i < 5; ++i) {
    block.push_back(fmt::format("Link {} (eth{})", i, i));
    block.push_back(fmt::format("    Current Scopes: DNS {}", i));
  }
  struct Case {
    const char* what;
    Lines in;
    Lines out;
  };
  const std::vector<Case> cases = {
      {"ten lines differing in numbers", ten, {ten[0], ten[1], "  … 7 more similar line(s) …", ten[9]}},
      {"three are left alone", numbered("default via 10.0.0.{} dev eth0", 1, 3),
       numbered("default via 10.0.0.{} dev eth0", 1, 3)},
      {"four give the marker with 1", numbered("fe80::/64 dev tap{} metric 256", 0, 4),
       {"fe80::/64 dev tap0 metric 256", "fe80::/64 dev tap1 metric 256", "  … 1 more similar line(s) …",
        "fe80::/64 dev tap3 metric 256"}},
      {"a block of two lines five times", block,
       {block[0], block[1], block[2], block[3], "  … 2 more similar 2-line block(s) …", block[8], block[9]}},
      {"white space runs are alike", {"a  1", "a\t2", "a 3 ", " a 4"}, {"a  1", "a\t2", "  … 1 more similar line(s) …", " a 4"}},
      {"a run in the middle", joined({{"head"}, numbered("x {}", 0, 5), {"tail"}}),
       {"head", "x 0", "x 1", "  … 2 more similar line(s) …", "x 4", "tail"}},
      {"nothing", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(collapseSimilarLines(c.in), c.out) << c.what;
  // Each run of digits becomes one "#" however long it is, so "10" and "0" look the same.
  EXPECT_EQ(lineSignature("  10.1.0.0/24\t dev  eth0 "), "#.#.#.#/# dev eth#");
}

// A masked address comes out normalised: letters in lower case and leading zeros gone, so
// 2A00:0DB8:0001:0000 becomes 2a00:db8:1:0. In fe80::1:2:3:4 the first four groups are fe80:0:0:0,
// which is why "fe80::" stands before the four x. Text that only resembles an address, such as a
// MAC address or a clock time, must pass unchanged, and so must a prefix with a zero host half.
TEST(MaskIpv6Addresses, GlobalUniqueLocalAndLinkLocalHostsAreMasked) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const auto& c : {
           Case{"2001:db8::1 fdc9:5e7a:1::1 ::1 link/ether 52:54:00:12:34:56 2a00:1::/64",
                "2001:db8::1 fdc9:5e7a:1::1 ::1 link/ether 52:54:00:12:34:56 2a00:1::/64"},
           Case{"inet6 2a00:1:2:3:4:5:6:7/64 scope global", "inet6 2a00:1:2:3:x:x:x:x/64 scope global"},
           Case{"fe80::1:2:3:4 dev eth0", "fe80::x:x:x:x dev eth0"},
           Case{"via fe80:0:0:1::5", "via fe80:0:0:1:x:x:x:x"},
           Case{"fd12:3456:789A:1::99", "fd12:3456:789a:1:x:x:x:x"},
           Case{"2A00:0DB8:0001:0000:0000:0000:0000:0001", "2a00:db8:1:0:x:x:x:x"},
           Case{"ff02::1 multicast, 3000:: prefix, ::ffff:1.2.3.4", "ff02::1 multicast, 3000:: prefix, ::ffff:1.2.3.4"},
           Case{"nameserver 10.0.0.1", "nameserver 10.0.0.1"},
           Case{"x2a00:1:2:3:4:5:6:7 stays glued", "x2a00:1:2:3:4:5:6:7 stays glued"},
           Case{"12:30:45 a clock", "12:30:45 a clock"},
       }) {
    EXPECT_EQ(maskIpv6Addresses(c.in), c.out) << c.in;
  }
}

TEST(ReorderResolvectlStatus, OurTunnelsSectionFollowsGlobal) {
  const Lines withOurs = {"Global",
                          "       Protocols: +LLMNR -mDNS",
                          "",
                          "Link 2 (eth0)",
                          "    Current Scopes: DNS",
                          "       DNS Servers: 192.168.1.1",
                          "",
                          "",
                          "Link 7 (quorvane-tun)",
                          "    Current Scopes: DNS",
                          "       DNS Servers: 1.1.1.1",
                          "",
                          "Link 9 (wg0)",
                          "    Current Scopes: none"};
  // Two blank lines stood before Link 7 in the input, yet sections are parted by one here. The
  // other links keep their order among themselves, Link 2 before Link 9.
  EXPECT_EQ(reorderResolvectlStatus(withOurs), (Lines{"Global", "       Protocols: +LLMNR -mDNS", "",
                                                      "Link 7 (quorvane-tun)", "    Current Scopes: DNS",
                                                      "       DNS Servers: 1.1.1.1", "", "Link 2 (eth0)",
                                                      "    Current Scopes: DNS", "       DNS Servers: 192.168.1.1", "",
                                                      "Link 9 (wg0)", "    Current Scopes: none"}));
  // Without blank lines, none are put in; a preamble stays first.
  EXPECT_EQ(reorderResolvectlStatus({"note", "Link 2 (eth0)", "  a", "Global", "  b", "Link 3 (singbox-tun)", "  c"}),
            (Lines{"note", "Global", "  b", "Link 3 (singbox-tun)", "  c", "Link 2 (eth0)", "  a"}));
  // The name quorvane-tun0 merely begins like our tunnel's and does not count as ours. Without a
  // section of ours the report is returned as it came, its blank last line included.
  const Lines withoutOurs = {"Global", "  x", "", "Link 2 (eth0)", "  y", "", "Link 3 (quorvane-tun0)", "  z", ""};
  EXPECT_EQ(reorderResolvectlStatus(withoutOurs), withoutOurs);
}

TEST(PrepareNetdiagLines, BlankLinesGoAndEightyLinesAreTheMost) {
  std::string eighty;
  std::string eightyOne;
  // Letter, letter count and dash count together differ for each i: 0 gives "a-", 27 gives "bb--",
  // 80 gives "ccc----". Digits would not do, since signatures ignore them.
  for (int i = 0; i < 81; ++i) {
    // Lines that are not alike, so that nothing collapses.
    const std::string line = std::string(static_cast<std::size_t>(i % 26 + 1), static_cast<char>('a' + i % 26)) +
                             std::string(static_cast<std::size_t>(i / 26 + 1), '-');
    // Each line brings a carriage return, an empty line and one of blanks only, so the 80 lines
    // that count are spread over 240.
    if (i < 80) eighty += line + "\r\n\n   \n";
    eightyOne += line + "\n";
  }
  const auto whole = prepareNetdiagLines(eighty, NetdiagOutputKind::plain);
  EXPECT_EQ(whole.size(), 80u);
  EXPECT_EQ(whole.back().find('\r'), std::string::npos);
  // The marker comes on top of the limit: 80 lines kept and one that counts the single line left
  // over.
  const auto cut = prepareNetdiagLines(eightyOne, NetdiagOutputKind::plain);
  ASSERT_EQ(cut.size(), 81u);
  EXPECT_EQ(cut.back(), "... 1 more lines truncated");
  // Collapsing comes before the cut, and masking only for "ip".
  std::string routes;
  // The 200 routes collapse to four lines, so the limit is not reached. Were the cut made first,
  // the marker would count 77 rather than 197.
  for (int i = 0; i < 200; ++i) routes += fmt::format("2a00:1:2:{}::7 dev eth0\n", i);
  EXPECT_EQ(prepareNetdiagLines(routes, NetdiagOutputKind::hostAddresses),
            (Lines{"2a00:1:2:0:x:x:x:x dev eth0", "2a00:1:2:1:x:x:x:x dev eth0", "  … 197 more similar line(s) …",
                   "2a00:1:2:199:x:x:x:x dev eth0"}));
  EXPECT_EQ(prepareNetdiagLines("2a00:1:2:3::7\n", NetdiagOutputKind::plain), (Lines{"2a00:1:2:3::7"}));
}

// For "ip" the program name decides, even with no arguments; for "resolvectl" the argument matters
// too, as "dns" stays plain.
TEST(NetdiagOutputKind, IpMasksResolvectlStatusReorders) {
  EXPECT_EQ(netdiagOutputKind("ip", {"-6", "route"}), NetdiagOutputKind::hostAddresses);
  EXPECT_EQ(netdiagOutputKind("ip", {}), NetdiagOutputKind::hostAddresses);
  EXPECT_EQ(netdiagOutputKind("resolvectl", {"status"}), NetdiagOutputKind::resolvectlStatus);
  EXPECT_EQ(netdiagOutputKind("resolvectl", {"dns"}), NetdiagOutputKind::plain);
  EXPECT_EQ(netdiagOutputKind("getcap", {"/x"}), NetdiagOutputKind::plain);
}

}  // namespace
}  // namespace qv
