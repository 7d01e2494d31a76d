// The address value: parsing, canonical text, text form and its two-sided equality.
#include "MailCLI/ip.h"

#include <gtest/gtest.h>

#include "MailCLI/errors.h"

namespace mailcli {
namespace {

TEST(IPTest, WritesTheCanonicalAddressText) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"10.0.0.1", "10.0.0.1"},
      {"FE80:0:0:0:0:0:0:01", "fe80::1"},
      {"::ffff:10.0.0.1", "::ffff:a00:1"},
      {"0:0:0:0:0:0:0:1", "::1"},
      {"::", "::"},
      {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},
      {"1:0:0:2:0:0:3:4", "1::2:0:0:3:4"},
      {"1:0:2:3:4:5:6:7", "1:0:2:3:4:5:6:7"},
      {"2001:db8::", "2001:db8::"},
  };
  for (const auto& [given, canonical] : cases) {
    SCOPED_TRACE(given);
    EXPECT_EQ(IP(given).address_text(), canonical);
  }
}

TEST(IPTest, RefusesWhatIsNoAddress) {
  for (const char* text : {"", "10.0.0.01", "256.0.0.1", "gateway", "1.2.3", "::ffff:10.0.0.01", "1:2:3:4:5:6:7:8:9"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(IP{text}, ValueError);
  }
}

TEST(IPTest, TextFormCarriesThePort) {
  EXPECT_EQ(IP("10.0.0.1", std::string("25")).to_string(), "IPAddress 10.0.0.1:25");
  EXPECT_EQ(IP("10.0.0.1", std::int64_t{25}).to_string(), "IPAddress 10.0.0.1:25");
  EXPECT_EQ(IP("10.0.0.1").to_string(), "IPAddress 10.0.0.1");
}

TEST(IPTest, EqualityLooksAtPortsOnlyWhenBothHaveOne) {
  IP text_port("10.0.0.1", std::string("25"));
  EXPECT_EQ(text_port, IP("10.0.0.1", std::int64_t{25}));
  // Ports are compared only when both sides have one; with just one port, only the address counts.
  EXPECT_EQ(text_port, IP("10.0.0.1"));
  // Both ports are present and compared as text, so "025" differs from "25".
  EXPECT_NE(text_port, IP("10.0.0.1", std::string("025")));
  EXPECT_EQ(IP("::1"), IP("0:0:0:0:0:0:0:1"));
  // The versions differ, even though the mapped IPv6 address ends in the same four bytes.
  EXPECT_NE(IP("10.0.0.1"), IP("::ffff:10.0.0.1"));
}

}  // namespace
}  // namespace mailcli
