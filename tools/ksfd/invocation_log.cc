// Encoding of the stand-in archiver's invocation log; see invocation_log.h.
#include "invocation_log.h"

#include <fstream>

namespace ksfd_standin {
namespace {

// Bytes that encode_word copies as they are; the blank and '%' are not among them, so they are
// always escaped.
bool is_bare(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '_': case '@': case '+': case '=': case ':': case ',': case '.': case '/': case '-':
      return true;
    default:
      return false;
  }
}

// Returns -1 for any byte that is not a hex digit of either case.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string encode_word(std::string_view text) {
  // The empty word becomes "%". No non-empty word encodes to this, since every '%' in an encoding
  // is followed by two hex digits.
  if (text.empty()) return "%";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (unsigned char c : text) {
    if (is_bare(c)) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      // The high and low nibbles become two upper-case hex digits, e.g. a blank (0x20) becomes
      // "%20".
      encoded += kHex[c >> 4];
      encoded += kHex[c & 15];
    }
  }
  return encoded;
}

std::string decode_word(std::string_view text) {
  if (text == "%") return {};
  std::string decoded;
  for (size_t i = 0; i < text.size(); ++i) {
    // i + 2 < size means both digits exist. A '%' near the end or before non-hex bytes is copied
    // as it is.
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex_value(text[i + 1]);
      int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    decoded += text[i];
  }
  return decoded;
}

std::string format_invocation(const Invocation& call) {
  std::string line = encode_word(call.cwd);
  for (const std::string& word : call.args) {
    line += ' ';
    line += encode_word(word);
  }
  line += '\n';
  return line;
}

std::vector<Invocation> read_invocations(const std::string& path) {
  std::vector<Invocation> calls;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  // Splitting at line feeds is enough because encoded words contain none. On each line the first
  // word is the working directory and the rest are the arguments.
  while (std::getline(in, line)) {
    Invocation call;
    size_t start = 0;
    bool first = true;
    for (;;) {
      size_t blank = line.find(' ', start);
      std::string word = decode_word(line.substr(start, blank - start));
      if (first) {
        call.cwd = std::move(word);
        first = false;
      } else {
        call.args.push_back(std::move(word));
      }
      if (blank == std::string::npos) break;
      start = blank + 1;
    }
    calls.push_back(std::move(call));
  }
  return calls;
}

}  // namespace ksfd_standin
