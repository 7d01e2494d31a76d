// The IP address list commands: their lines. A list is plain text that the writer quotes.
#include <string>

#include "MailCLI/command_table_test_support.h"

namespace mailcli {
namespace {

using command_table::CommandRow;
using command_table::CommandTableTest;

// Two entries joined by the line-break escape, and the list as the writer sends it.
constexpr const char* kAddresses = "10.0.0.1\\e192.168.0.0-192.168.0.255";
// The same list as the writer emits it: wrapped in quote marks, with the backslash of the
// line-break escape passed through rather than doubled. Escapes already in the text therefore
// reach the server as written.
constexpr const char* kAddressesText = "\"10.0.0.1\\e192.168.0.0-192.168.0.255\"";

// Joins the command words, which already end in a blank, with the written list. For example,
// after("SETLANIPS ", kAddressesText) gives SETLANIPS, one blank, and the quoted list.
std::string after(const char* words, const char* written) { return std::string(words) + written; }

// Covers all thirty-two getters and setters plus refresh_OS_data. Every getter expects its bare
// keyword, and every setter expects its keyword, one blank and the quoted list. Each cluster row
// differs from its server row only by CLUSTER in the keyword.
TEST_F(CommandTableTest, IpListCommandsSendTheirLines) {
  // Every setter gets the same kAddresses, so any difference between the expected lines comes from
  // the keyword alone.
  expect_lines({
      {"refresh_OS_data", [](Server& s) { return s.refresh_OS_data(); }, "REFRESHOSDATA"},
      {"get_LAN_IPs", [](Server& s) { return s.get_LAN_IPs(); }, "GETLANIPS"},
      {"set_LAN_IPs", [](Server& s) { return s.set_LAN_IPs(kAddresses); },
       after("SETLANIPS ", kAddressesText)},
      {"get_cluster_LAN_IPs", [](Server& s) { return s.get_cluster_LAN_IPs(); }, "GETCLUSTERLANIPS"},
      {"set_cluster_LAN_IPs", [](Server& s) { return s.set_cluster_LAN_IPs(kAddresses); },
       after("SETCLUSTERLANIPS ", kAddressesText)},
      {"get_client_IPs", [](Server& s) { return s.get_client_IPs(); }, "GETCLIENTIPS"},
      {"set_client_IPs", [](Server& s) { return s.set_client_IPs(kAddresses); },
       after("SETCLIENTIPS ", kAddressesText)},
      {"get_cluster_client_IPs", [](Server& s) { return s.get_cluster_client_IPs(); }, "GETCLUSTERCLIENTIPS"},
      {"set_cluster_client_IPs", [](Server& s) { return s.set_cluster_client_IPs(kAddresses); },
       after("SETCLUSTERCLIENTIPS ", kAddressesText)},
      {"get_black_listed_IPs", [](Server& s) { return s.get_black_listed_IPs(); }, "GETBLACKLISTEDIPS"},
      {"set_black_listed_IPs", [](Server& s) { return s.set_black_listed_IPs(kAddresses); },
       after("SETBLACKLISTEDIPS ", kAddressesText)},
      {"get_cluster_black_listed_IPs", [](Server& s) { return s.get_cluster_black_listed_IPs(); },
       "GETCLUSTERBLACKLISTEDIPS"},
      {"set_cluster_black_listed_IPs", [](Server& s) { return s.set_cluster_black_listed_IPs(kAddresses); },
       after("SETCLUSTERBLACKLISTEDIPS ", kAddressesText)},
      {"get_white_hole_IPs", [](Server& s) { return s.get_white_hole_IPs(); }, "GETWHITEHOLEIPS"},
      {"set_white_hole_IPs", [](Server& s) { return s.set_white_hole_IPs(kAddresses); },
       after("SETWHITEHOLEIPS ", kAddressesText)},
      {"get_cluster_white_hole_IPs", [](Server& s) { return s.get_cluster_white_hole_IPs(); },
       "GETCLUSTERWHITEHOLEIPS"},
      {"set_cluster_white_hole_IPs", [](Server& s) { return s.set_cluster_white_hole_IPs(kAddresses); },
       after("SETCLUSTERWHITEHOLEIPS ", kAddressesText)},
      {"get_NATed_IPs", [](Server& s) { return s.get_NATed_IPs(); }, "GETNATEDIPS"},
      {"set_NATed_IPs", [](Server& s) { return s.set_NATed_IPs(kAddresses); },
       after("SETNATEDIPS ", kAddressesText)},
      {"get_cluster_NATed_IPs", [](Server& s) { return s.get_cluster_NATed_IPs(); }, "GETCLUSTERNATEDIPS"},
      {"set_cluster_NATed_IPs", [](Server& s) { return s.set_cluster_NATed_IPs(kAddresses); },
       after("SETCLUSTERNATEDIPS ", kAddressesText)},
      {"get_NAT_site_IPs", [](Server& s) { return s.get_NAT_site_IPs(); }, "GETNATSITEIPS"},
      {"set_NAT_site_IPs", [](Server& s) { return s.set_NAT_site_IPs(kAddresses); },
       after("SETNATSITEIPS ", kAddressesText)},
      {"get_cluster_NAT_site_IPs", [](Server& s) { return s.get_cluster_NAT_site_IPs(); },
       "GETCLUSTERNATSITEIPS"},
      {"set_cluster_NAT_site_IPs", [](Server& s) { return s.set_cluster_NAT_site_IPs(kAddresses); },
       after("SETCLUSTERNATSITEIPS ", kAddressesText)},
      {"get_debug_IPs", [](Server& s) { return s.get_debug_IPs(); }, "GETDEBUGIPS"},
      {"set_debug_IPs", [](Server& s) { return s.set_debug_IPs(kAddresses); },
       after("SETDEBUGIPS ", kAddressesText)},
      {"get_cluster_debug_IPs", [](Server& s) { return s.get_cluster_debug_IPs(); }, "GETCLUSTERDEBUGIPS"},
      {"set_cluster_debug_IPs", [](Server& s) { return s.set_cluster_debug_IPs(kAddresses); },
       after("SETCLUSTERDEBUGIPS ", kAddressesText)},
      {"get_denied_IPs", [](Server& s) { return s.get_denied_IPs(); }, "GETDENIEDIPS"},
      {"set_denied_IPs", [](Server& s) { return s.set_denied_IPs(kAddresses); },
       after("SETDENIEDIPS ", kAddressesText)},
      {"get_cluster_denied_IPs", [](Server& s) { return s.get_cluster_denied_IPs(); }, "GETCLUSTERDENIEDIPS"},
      {"set_cluster_denied_IPs", [](Server& s) { return s.set_cluster_denied_IPs(kAddresses); },
       after("SETCLUSTERDENIEDIPS ", kAddressesText)},
  });
}

// Edge cases of the data writer, which behaves unlike text(). An empty string still writes two
// quote marks, and a quote mark inside the text is escaped with a backslash. A line feed is turned
// into backslash-n rather than refused, so a list may hold a raw line break without splitting the
// command.
TEST_F(CommandTableTest, IpListWritersQuoteThePlainText) {
  // In these C++ literals each double backslash stands for one backslash on the wire, so \\n in an
  // expected line is a backslash followed by n, not a line feed.
  expect_lines({
      {"set_denied_IPs, an empty list is the empty CLI string",
       [](Server& s) { return s.set_denied_IPs(""); }, "SETDENIEDIPS \"\""},
      {"set_client_IPs, a quote mark in the text is escaped",
       [](Server& s) { return s.set_client_IPs("1.2.3.4 \"x\""); }, "SETCLIENTIPS \"1.2.3.4 \\\"x\\\"\""},
      {"set_debug_IPs, a line feed in the text travels as its escape, on one line",
       [](Server& s) { return s.set_debug_IPs("1.2.3.4\n5.6.7.8"); }, "SETDEBUGIPS \"1.2.3.4\\n5.6.7.8\""},
  });
}

}  // namespace
}  // namespace mailcli
