// The network address value of the CLI data format: an IPv4 or IPv6 address with an
// optional port, written in one canonical text form wherever it becomes text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mailcli {

class IP {
 public:
  // Parses `address` as an IPv4 (four decimal numbers 0..255, no leading zeros) or IPv6
  // (RFC 4291 text forms) address. `port` is kept as given: the reader passes the digits
  // exactly as they stood in the reply (leading zeros included); no range test.
  // Throws ValueError when `address` is no address.
  explicit IP(std::string_view address, std::optional<std::string> port = std::nullopt);
  // As above with a numeric port, held as its decimal digits.
  IP(std::string_view address, std::int64_t port);

  bool is_v6() const { return v6_; }
  // 4 or 16 bytes in network order.
  std::string_view address_bytes() const;
  const std::optional<std::string>& port() const { return port_; }

  // The canonical address text: IPv4 dotted decimal; IPv6 as eight lower-case hex groups
  // without leading zeros, the first longest run of two or more zero groups as "::".
  std::string address_text() const;
  // "IPAddress " + address text, plus ":" and the port when there is one.
  std::string to_string() const;

  // With both ports present: same address text and same port text. Otherwise: same
  // address (version and value), ports ignored.
  friend bool operator==(const IP& a, const IP& b);

 private:
  std::array<std::uint8_t, 16> bytes_{};
  bool v6_ = false;
  std::optional<std::string> port_;
};

}  // namespace mailcli
