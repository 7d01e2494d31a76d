// Address parsing goes through inet_pton; the text form is written here because the
// platform's own writer keeps dotted IPv4 tails inside IPv6 addresses.
#include "MailCLI/ip.h"

#include <arpa/inet.h>

#include <cstring>

#include <fmt/format.h>

#include "MailCLI/errors.h"

namespace mailcli {

namespace {

// Some libc versions let inet_pton take IPv4 parts with leading zeros; refuse them here
// (in a plain IPv4 address and in the dotted tail of an IPv6 one) so "10.0.0.01" is no
// address on any platform.
bool has_leading_zero_part(std::string_view text) {
  size_t colon = text.rfind(':');
  std::string_view dotted = colon == std::string_view::npos ? text : text.substr(colon + 1);
  if (dotted.find('.') == std::string_view::npos) return false;
  size_t part_start = 0;
  for (size_t i = 0; i <= dotted.size(); ++i) {
    if (i < dotted.size() && dotted[i] != '.') continue;
    if (i - part_start > 1 && dotted[part_start] == '0') return true;
    part_start = i + 1;
  }
  return false;
}

}  // namespace

IP::IP(std::string_view address, std::optional<std::string> port) : port_(std::move(port)) {
  std::string text(address);
  if (text.empty() || text.find('\0') != std::string::npos || has_leading_zero_part(text)) {
    throw ValueError(fmt::format("'{}' does not appear to be an IPv4 or IPv6 address", text));
  }
  if (inet_pton(AF_INET, text.c_str(), bytes_.data()) == 1) {
    v6_ = false;
    return;
  }
  if (inet_pton(AF_INET6, text.c_str(), bytes_.data()) == 1) {
    v6_ = true;
    return;
  }
  throw ValueError(fmt::format("'{}' does not appear to be an IPv4 or IPv6 address", text));
}

IP::IP(std::string_view address, std::int64_t port) : IP(address, std::to_string(port)) {}

std::string_view IP::address_bytes() const {
  return {reinterpret_cast<const char*>(bytes_.data()), v6_ ? 16u : 4u};
}

std::string IP::address_text() const {
  if (!v6_) return fmt::format("{}.{}.{}.{}", bytes_[0], bytes_[1], bytes_[2], bytes_[3]);
  std::array<unsigned, 8> groups{};
  for (int g = 0; g < 8; ++g) groups[g] = (bytes_[2 * g] << 8) | bytes_[2 * g + 1];
  int best_start = -1, best_len = 0;
  for (int g = 0; g < 8;) {
    if (groups[g] != 0) {
      ++g;
      continue;
    }
    int start = g;
    while (g < 8 && groups[g] == 0) ++g;
    if (g - start > best_len) best_start = start, best_len = g - start;
  }
  if (best_len < 2) best_start = -1;
  std::string out;
  for (int g = 0; g < 8; ++g) {
    if (g == best_start) {
      out += "::";
      g += best_len - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    out += fmt::format("{:x}", groups[g]);
  }
  return out;
}

std::string IP::to_string() const {
  std::string out = "IPAddress " + address_text();
  if (port_) out += ":" + *port_;
  return out;
}

bool operator==(const IP& a, const IP& b) {
  if (a.port_ && b.port_) return a.address_text() + ":" + *a.port_ == b.address_text() + ":" + *b.port_;
  return a.v6_ == b.v6_ && a.address_bytes() == b.address_bytes();
}

}  // namespace mailcli
