// The administration connection: socket set-up, line framing over a receive buffer, login
// and the reply record's text form.
#include "MailCLI/connection.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "MailCLI/fd_wait.h"
#include "MailCLI/reader.h"

namespace mailcli {
namespace {

constexpr std::size_t kMinReceive = 64 * 1024;
// A buffer grown by a large reply is given back once that reply is consumed.
constexpr std::size_t kKeptCapacity = 1024 * 1024;
constexpr int kLoginExchanges = 3;

std::string errno_text(int error_number) { return std::strerror(error_number); }

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF. Returns the offset
// of the first bad byte, or npos.
std::size_t first_invalid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    // Plain ASCII dominates replies: skip it 32 bytes a step (four words, one test, which
    // the compiler turns into vector instructions), then eight.
    while (i + 32 <= n) {
      std::uint64_t words[4];
      std::memcpy(words, p + i, 32);
      if (((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080ULL) != 0) break;
      i += 32;
    }
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      if ((word & 0x8080808080808080ULL) != 0) break;
      i += 8;
    }
    if (i >= n) break;
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t extra;
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return i;
    }
    if (i + extra >= n) return i;
    if (p[i + 1] < low || p[i + 1] > high) return i;
    for (std::size_t k = 2; k <= extra; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return i;
    }
    i += extra + 1;
  }
  return std::string_view::npos;
}

void require_utf8(std::string_view bytes, std::string_view what) {
  std::size_t bad = first_invalid_utf8(bytes);
  if (bad == std::string_view::npos) return;
  throw TextDecodeError("reply " + std::string(what) + " is not valid UTF-8: byte " +
                        std::to_string(bad) + " of " + std::to_string(bytes.size()));
}

// White space that trimming the header removes: ASCII blanks and controls \t..\r, \x1c..\x1f.
bool is_header_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r') || (c >= '\x1c' && c <= '\x1f');
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_header_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_header_space(text.back())) text.remove_suffix(1);
  return text;
}

// A CR, a NUL, or a LF anywhere but at `allowed_lf` would end the command line early and let
// the rest reach the server as a second command.
bool breaks_line(std::string_view text, std::size_t allowed_lf = std::string_view::npos) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\0' || (c == '\n' && i != allowed_lf)) return true;
  }
  return false;
}

std::string quote_for_text_form(std::string_view text) {
  bool has_single = text.find('\'') != std::string_view::npos;
  bool has_double = text.find('"') != std::string_view::npos;
  char quote = (has_single && !has_double) ? '"' : '\'';
  std::string out(1, quote);
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (c == '\\' || c == quote) {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (u < 0x20 || u == 0x7f) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 0xf];
    } else {
      out += c;
    }
  }
  out += quote;
  return out;
}

// Gives back the pages of a receive buffer of its own that hold only reply data the reader
// has passed for good, while the reader goes on; the bytes after the data are never touched.
class ReceivedPagesRelease final : public detail::InputRelease {
 public:
  // `data_offset`: where the reply data starts inside `buffer`.
  ReceivedPagesRelease(char* buffer, std::size_t data_offset, std::size_t granularity)
      : InputRelease(granularity), buffer_(buffer), data_offset_(data_offset) {}

  void release(std::size_t offset) override {
    released_ = detail::pool_release_pages(buffer_, released_, data_offset_ + offset);
  }

 private:
  char* buffer_;
  std::size_t data_offset_;
  std::size_t released_ = 0;  // the pages before this offset are given back
};

}  // namespace

SocketError::SocketError(int error_number, const std::string& description)
    : std::runtime_error("[Errno " + std::to_string(error_number) + "] " + description),
      error_number_(error_number) {}

bool SocketError::is_connection_aborted() const noexcept { return error_number_ == ECONNABORTED; }

std::string to_text(const CLIResponse& response) {
  std::string body = response.body.is_text() ? quote_for_text_form(response.body.as_text())
                                             : dump(response.body);
  return "{'header': " + quote_for_text_form(response.header) + ", 'body': " + body + "}";
}

CLIConnector::CLIConnector(std::string host, int port) : host_(std::move(host)), port_(port) {}

CLIConnector::~CLIConnector() { drop_socket(); }

void CLIConnector::require_socket() const {
  if (fd_ < 0) {
    throw AttributeError("no connection to the mail server: the connector holds no 'socket'");
  }
}

void CLIConnector::drop_socket() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  begin_ = end_ = scanned_ = 0;
  if (capacity_ > kKeptCapacity) {
    buffer_.reset();
    capacity_ = filled_ = 0;
  }
}

void CLIConnector::fail_reading(int error_number) {
  // A half-read reply must never be taken for the next command's: the socket goes, no QUIT.
  drop_socket();
  if (error_number == 0 || error_number == ECONNABORTED) throw ConnectionTimeOut();
  if (error_number == EMSGSIZE) {
    throw SocketError(EMSGSIZE, "Message too long: reply beyond " + std::to_string(reply_limit_) +
                                    " bytes, connection closed");
  }
  throw SocketError(error_number, errno_text(error_number));
}

void CLIConnector::fail_sending(int error_number) {
  drop_socket();
  throw SocketError(error_number, errno_text(error_number));
}

void CLIConnector::make_room() {
  std::size_t held = end_ - begin_;
  if (begin_ > 0) std::memmove(buffer_.get(), buffer_.get() + begin_, held);
  if (capacity_ - held < kMinReceive) {
    std::size_t wanted = std::max({2 * capacity_, held + kMinReceive, 2 * kMinReceive});
    wanted = std::min(wanted, std::max(reply_limit_, 2 * kMinReceive) + 2 + kMinReceive);
    void* grown = buffer_ ? detail::pool_reallocate(buffer_.get(), held, wanted) : detail::pool_allocate(wanted);
    (void)buffer_.release();
    buffer_.reset(static_cast<char*>(grown));
    capacity_ = wanted;
    filled_ = held;
  }
  scanned_ -= begin_;
  begin_ = 0;
  end_ = held;
}

void CLIConnector::connect() {
  if (port_ < 0 || port_ > 65535) {
    throw ValueError("connect: port " + std::to_string(port_) + " is outside 0..65535");
  }
  // The resolver reads the name up to its first NUL: the rest would silently select another host.
  if (host_.find('\0') != std::string::npos) {
    throw ValueError("connect: host name '" + host_.substr(0, host_.find('\0')) + "...' holds a NUL byte");
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int rc = ::getaddrinfo(host_.c_str(), nullptr, &hints, &found); rc != 0) {
    if (rc == EAI_SYSTEM) throw SocketError(errno, errno_text(errno));
    throw SocketError(rc, ::gai_strerror(rc));
  }
  sockaddr_in address;
  std::memcpy(&address, found->ai_addr, sizeof address);
  ::freeaddrinfo(found);
  address.sin_port = htons(static_cast<std::uint16_t>(port_));

  // The connect itself runs non-blocking so that its wait, too, goes through the wait seam.
  struct PendingSocket {
    int fd;
    ~PendingSocket() {
      if (fd >= 0) ::close(fd);
    }
  } pending{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
  if (pending.fd < 0) throw SocketError(errno, errno_text(errno));
  if (::connect(pending.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS && errno != EINTR) throw SocketError(errno, errno_text(errno));
    if (wait_fd(pending.fd, POLLOUT) < 0) throw SocketError(errno, errno_text(errno));
    int error_number = 0;
    socklen_t length = sizeof error_number;
    if (::getsockopt(pending.fd, SOL_SOCKET, SO_ERROR, &error_number, &length) != 0) {
      error_number = errno;
    }
    if (error_number != 0) throw SocketError(error_number, errno_text(error_number));
  }
  // Blocking mode from here on; each call still passes MSG_DONTWAIT and waits in the seam.
  if (::fcntl(pending.fd, F_SETFL, ::fcntl(pending.fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    throw SocketError(errno, errno_text(errno));
  }
  drop_socket();
  fd_ = pending.fd;
  pending.fd = -1;
  (void)_read(false);
}

// Consumes the line handed out by receive_line when the scope ends, also when reading its
// data throws: the reply has then been read whole and the next command can follow.
class CLIConnector::LineRelease {
 public:
  explicit LineRelease(CLIConnector* connector) : connector_(connector) {}
  ~LineRelease() { connector_->consume_line(); }
  LineRelease(const LineRelease&) = delete;
  LineRelease& operator=(const LineRelease&) = delete;

 private:
  CLIConnector* connector_;
};

CLIConnector::ReplyLine CLIConnector::receive_line() {
  require_socket();
  for (;;) {
    // Find the first LF preceded by CR; a lone CR or LF belongs to the data.
    std::size_t from = std::max(scanned_, begin_);
    while (from < end_) {
      const void* hit = std::memchr(buffer_.get() + from, '\n', end_ - from);
      if (hit == nullptr) break;
      std::size_t lf = static_cast<const char*>(hit) - buffer_.get();
      if (lf > begin_ && buffer_[lf - 1] == '\r') {
        // The limit holds also for a line whose end came in the same receive as its excess.
        if (lf - 1 - begin_ > reply_limit_) fail_reading(EMSGSIZE);
        line_end_ = lf - 1;
        std::string_view line(buffer_.get() + begin_, line_end_ - begin_);
        std::size_t split = std::min<std::size_t>(4, line.size());
        return {line.substr(0, split), line.substr(split)};
      }
      from = lf + 1;
    }
    scanned_ = end_;
    // A trailing CR may still be the start of the line end.
    std::size_t line_bytes = end_ - begin_;
    if (line_bytes > 0 && buffer_[end_ - 1] == '\r') --line_bytes;
    if (line_bytes > reply_limit_) fail_reading(EMSGSIZE);

    if (capacity_ - end_ < kMinReceive) make_room();
    // A large reply's pages are mapped in ahead of the bytes, a step at a time, rather
    // than faulted in one by one while the kernel copies into them.
    while (capacity_ >= 4 * detail::kFillStep && filled_ < std::min(capacity_, end_ + detail::kFillStep)) {
      detail::pool_fill_step(buffer_.get(), capacity_, buffer_.get() + filled_);
      filled_ += detail::kFillStep;
    }
    // Wait first: a reply is rarely there the moment its command has gone out.
    int flags = 0;
    if (!default_fd_wait()) {
      if (wait_fd(fd_, POLLIN) < 0) fail_reading(errno);
      flags = MSG_DONTWAIT;
    }
    ssize_t got = ::recv(fd_, buffer_.get() + end_, capacity_ - end_, flags);
    if (got > 0) {
      end_ += static_cast<std::size_t>(got);
      continue;
    }
    if (got == 0) fail_reading(0);
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) fail_reading(errno);
  }
}

void CLIConnector::consume_line() {
  begin_ = line_end_ + 2;
  scanned_ = begin_;
  if (begin_ == end_) {
    begin_ = end_ = scanned_ = 0;
    if (capacity_ > kKeptCapacity) {
      buffer_.reset();
      capacity_ = filled_ = 0;
    }
  }
}

std::optional<CLIResponse> CLIConnector::_read(bool get) {
  ReplyLine line = receive_line();
  LineRelease release(this);
  require_utf8(line.header_bytes, "code");
  require_utf8(line.body_bytes, "data");
  if (!get) return std::nullopt;
  return CLIResponse{std::string(trim(line.header_bytes)), Value(std::string(line.body_bytes))};
}

void CLIConnector::send_line(std::string_view line) {
  require_socket();
  std::size_t sent = 0;
  while (sent < line.size()) {
    ssize_t n = ::send(fd_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    // Part of a line may have gone out: the connection can carry no further command.
    if (errno != EAGAIN && errno != EWOULDBLOCK) fail_sending(errno);
    if (wait_fd(fd_, POLLOUT) < 0) fail_sending(errno);
  }
}

void CLIConnector::login(std::string_view username, std::string_view pwd) {
  if (breaks_line(username) || breaks_line(pwd)) {
    throw ValueError("login: the user name or password holds a line break or NUL");
  }
  require_socket();
  const std::string user_line = "USER " + std::string(username) + "\n";
  const std::string pass_line = "PASS " + std::string(pwd) + "\n";
  for (int exchange = 0; exchange < kLoginExchanges; ++exchange) {
    send_line(user_line);
    (void)_read(false);
    send_line(pass_line);
    std::string code = _read(true)->header.substr(0, 3);
    if (code == "515") throw FailedLogin();
    if (code == "200") {
      send_line("inline\n");
      (void)_read(false);
      return;
    }
  }
  throw FailedLogin();
}

CLIResponse CLIConnector::_operate(std::string_view payload) {
  // Without its LF the server would wait for the rest of the line and the client for the reply.
  if (!payload.ends_with('\n')) throw ValueError("command line does not end with its LF");
  if (breaks_line(payload, payload.size() - 1)) {
    throw ValueError("command line holds a line break or NUL before its end");
  }
  send_line(payload);
  ReplyLine line = receive_line();
  LineRelease release(this);
  require_utf8(line.header_bytes, "code");
  require_utf8(line.body_bytes, "data");
  std::string header(trim(line.header_bytes));
  if (header != "200" && header != "201") {
    throw CommandFailedError(to_text(CLIResponse{header, Value(std::string(line.body_bytes))}));
  }
  // A large reply's pages go back to the system while its tree is built, so the two are
  // never held whole at once; the buffer is consumed as usual afterwards.
  ReceivedPagesRelease pages(buffer_.get(), static_cast<std::size_t>(line.body_bytes.data() - buffer_.get()),
                             release_granularity_);
  return CLIResponse{std::move(header), detail::parse_releasing(line.body_bytes, pages)};
}

void CLIConnector::disconnect() {
  require_socket();
  static constexpr std::string_view kQuit = "QUIT\n";
  std::size_t sent = 0;
  while (sent < kQuit.size()) {
    ssize_t n = ::send(fd_, kQuit.data() + sent, kQuit.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    int error_number = errno;
    if (error_number == EINTR) continue;
    if (error_number == EAGAIN || error_number == EWOULDBLOCK) {
      if (wait_fd(fd_, POLLOUT) >= 0) continue;
      error_number = errno;
    }
    if (error_number == ECONNABORTED) break;
    throw SocketError(error_number, errno_text(error_number));
  }
  drop_socket();
}

}  // namespace mailcli
