// The one TCP connection to the mail server's administration port: greeting, plain-text
// login, inline mode, one command line out and one reply line in, and QUIT.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "MailCLI/errors.h"
#include "MailCLI/reader.h"
#include "MailCLI/value.h"

namespace mailcli {

// An operating-system error of the connection (refused, reset, broken pipe, unknown host and
// the like). Its text is "[Errno N] <description>"; resolver failures carry the resolver's
// own (negative) code. Stands outside the CLIError family.
class SocketError : public std::runtime_error {
 public:
  SocketError(int error_number, const std::string& description);
  int error_number() const noexcept { return error_number_; }
  bool is_connection_aborted() const noexcept;

 private:
  int error_number_;
};

// Reply bytes that are not valid UTF-8. Outside the CLIError family; the reply has been
// consumed whole, so the connection can carry the next command.
class TextDecodeError : public std::runtime_error {
 public:
  explicit TextDecodeError(const std::string& message) : std::runtime_error(message) {}
};

// The reply record: the reply code and the reply data (the raw text from `_read`, the
// parsed value from `_operate`).
struct CLIResponse {
  std::string header;
  Value body;
};

// The record's text form, as a refused command reports it:
//   {'header': '500', 'body': 'unknown command'}
// A text is written between single quotes (double quotes when it holds a single quote and no
// double quote) with backslash, that quote and control characters escaped.
std::string to_text(const CLIResponse& response);

// Owns the connection. Every call blocks without time-out; socket waits go through the wait
// seam of fd_wait.h. One object serves one thread.
class CLIConnector {
 public:
  static constexpr int DEFAULT_PORT = 106;
  // Reply lines longer than this (CR LF not counted) end the connection with a SocketError
  // (EMSGSIZE), so a broken peer cannot make the client hold unbounded memory.
  static constexpr std::size_t MAX_REPLY_BYTES = std::size_t{512} << 20;

  // Stores the address only; nothing is checked or opened.
  explicit CLIConnector(std::string host, int port = DEFAULT_PORT);
  // Closes a held socket without QUIT.
  ~CLIConnector();
  CLIConnector(const CLIConnector&) = delete;
  CLIConnector& operator=(const CLIConnector&) = delete;

  const std::string& host() const { return host_; }
  int port() const { return port_; }
  // True from a successful `connect` until `disconnect` or a connection-ending failure.
  bool has_socket() const { return fd_ >= 0; }

  // Opens the TCP connection (IPv4, host names resolved) and reads the greeting unexamined.
  // A socket held from an earlier call is closed without QUIT. Throws ValueError for a port
  // outside 0..65535 or a host name holding a NUL (before any socket call), SocketError,
  // ConnectionTimeOut while the greeting is read, TextDecodeError.
  void connect();

  // Reads one reply line. With `get` returns the record with the raw body text, otherwise
  // nothing (the reply is consumed all the same). Throws AttributeError without a socket;
  // ConnectionTimeOut when the server closes or aborts the connection during the reply, and
  // SocketError on any other failure, both after dropping the socket (no QUIT);
  // TextDecodeError for bytes that are not UTF-8.
  std::optional<CLIResponse> _read(bool get = true);

  // Sends USER and PASS (at most three exchanges while the PASS reply code is neither "200"
  // nor "515"), then "inline". Throws ValueError when either text holds CR, LF or NUL (before
  // anything is sent), AttributeError without a socket, FailedLogin (the connection stays
  // open), and the errors of `_read` and of sending. No error text carries the password.
  void login(std::string_view username, std::string_view pwd);

  // Sends one command line (`payload`, ending with its LF) and reads its reply. Codes "200"
  // and "201" return the record with the parsed data; any other code throws
  // CommandFailedError carrying the record's text form. Throws ValueError (nothing sent) when
  // the payload does not end with LF or holds a CR, a NUL or a LF before its end; AttributeError without a socket;
  // the reader's errors; the errors of `_read`; SocketError from sending (socket dropped).
  CLIResponse _operate(std::string_view payload);

  // Sends QUIT and closes. A connection-aborted error is ignored; another SocketError of the
  // send propagates and leaves the socket held. Throws AttributeError without a socket.
  void disconnect();

 protected:
  // Lowers the reply limit (for tests of the limit without half a gigabyte of traffic).
  void set_reply_limit(std::size_t bytes) { reply_limit_ = bytes; }
  // How much reply data the reader passes between two releases of receive buffer pages
  // (tests lower it to release within a reply of a few megabytes).
  void set_release_granularity(std::size_t bytes) { release_granularity_ = bytes; }

 private:
  // A complete reply line inside the receive buffer, valid until `consume_line`.
  struct ReplyLine {
    std::string_view header_bytes;
    std::string_view body_bytes;
  };

  class LineRelease;

  void require_socket() const;
  ReplyLine receive_line();
  void consume_line();
  void send_line(std::string_view line);
  void make_room();
  void drop_socket() noexcept;
  [[noreturn]] void fail_reading(int error_number);
  [[noreturn]] void fail_sending(int error_number);

  std::string host_;
  int port_;
  int fd_ = -1;
  std::size_t reply_limit_ = MAX_REPLY_BYTES;
  std::size_t release_granularity_ = detail::InputRelease::DEFAULT_GRANULARITY;

  struct BlockRelease {
    void operator()(char* block) const noexcept { detail::pool_deallocate(block); }
  };

  // Received bytes not yet taken: [begin_, end_) of a buffer of capacity_ bytes. Only one
  // reply is ever outstanding, so buffering past a reply's end never mixes two replies.
  // A large buffer is pages of its own, which grow without copying the bytes received.
  std::unique_ptr<char[], BlockRelease> buffer_;
  std::size_t capacity_ = 0;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::size_t scanned_ = 0;     // no CR LF starts before this offset
  std::size_t line_end_ = 0;    // offset of the CR of the line handed out by receive_line
  std::size_t filled_ = 0;      // the buffer's pages before this offset are mapped in
};

}  // namespace mailcli
