// The stand-in administration server: a poll loop over one connection at a time, so a test
// thread can script odd framings, cuts and resets without any real mail server.
#include "tools/cli_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace stand_in {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

// Writes a text in the quoted form of the protocol's data format.
std::string quoted(std::string_view text) {
  // Only the quote and the backslash get a backslash before them, e.g. a"b becomes "a\"b"; every
  // other byte, CR and LF included, goes through unchanged.
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// A dictionary key goes out bare when it is a plain name ([A-Za-z0-9._-]+), quoted otherwise.
std::string key_text(std::string_view key) {
  // An empty key starts out not plain, so it goes out as a pair of quotes; john.doe stays bare
  // while "a b" is quoted.
  bool plain = !key.empty();
  for (char c : key) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-';
    if (!ok) plain = false;
  }
  return plain ? std::string(key) : quoted(key);
}

// Splits on spaces and tabs only and drops empty words, so "  a\tb  " gives {a, b} and a blank
// line gives none.
std::vector<std::string> split_blanks(std::string_view line) {
  std::vector<std::string> words;
  std::size_t pos = 0;
  while (pos < line.size()) {
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    std::size_t end = pos;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    if (end > pos) words.emplace_back(line.substr(pos, end - pos));
    pos = end;
  }
  return words;
}

// Waits for `events` on `fd` or for `stop_fd`; false on stop, time-out or error.
bool wait_ready(int fd, short events, int stop_fd, std::chrono::milliseconds limit) {
  // Slot 1 is the stop descriptor, and a negative limit waits without end. Stop wins when both
  // slots fire. Readiness of `fd` also covers error or hang-up, which the caller's next read or
  // write then reports.
  pollfd fds[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
  for (;;) {
    int n = ::poll(fds, 2, static_cast<int>(limit.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (fds[1].revents != 0) return false;
    return true;
  }
}

}  // namespace

ScriptedReply ScriptedReply::raw(std::string bytes) {
  ScriptedReply reply;
  // The body is held by shared pointer, so copies of a reply, such as the one reply_to returns,
  // share one string.
  reply.bytes = std::make_shared<const std::string>(std::move(bytes));
  return reply;
}

ScriptedReply ScriptedReply::ending(std::string bytes, End end, std::size_t cut_after) {
  ScriptedReply reply = raw(std::move(bytes));
  reply.end = end;
  reply.cut_after = cut_after;
  return reply;
}

ScriptedReply ScriptedReply::chunked(std::string bytes, std::size_t chunk_size) {
  ScriptedReply reply = raw(std::move(bytes));
  reply.chunk_size = chunk_size;
  return reply;
}

ScriptedReply ScriptedReply::shared(std::shared_ptr<const std::string> bytes) {
  ScriptedReply reply;
  reply.bytes = std::move(bytes);
  return reply;
}

std::optional<LookupFixture> LookupFixture::load(const std::string& path, std::string* error) {
  // The whole file is read in binary mode, so parse sees its bytes unchanged.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read fixture file '" + path + "'";
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return parse(text.str(), error);
}

std::optional<LookupFixture> LookupFixture::parse(std::string_view text, std::string* error) {
  LookupFixture fixture;
  std::size_t line_number = 0;
  std::size_t pos = 0;
  // Lines end at LF. A last line without LF still counts, and a trailing LF adds no empty line
  // because pos then reaches the size.
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++line_number;
    std::vector<std::string> words = split_blanks(line);
    // Skipped lines still advance line_number, so errors name the file's real line. words[0] is
    // never empty because split_blanks drops empty words.
    if (words.empty() || words[0][0] == '#') continue;
    auto fail = [&](const std::string& why) {
      *error = "fixture line " + std::to_string(line_number) + ": " + why + ": '" +
               std::string(line) + "'";
      return std::nullopt;
    };
    // A record with the wrong word count, e.g. a domain line with a fourth field, falls through to
    // the generic error.
    if (words[0] == "domain" && words.size() == 3) {
      fixture.domains.push_back({words[1], words[2], {}});
      continue;
    }
    if (words[0] == "account" && words.size() == 5) {
      Domain* domain = nullptr;
      // An account must come after its domain's line. If domain names repeat, the loop keeps the
      // last match.
      for (Domain& d : fixture.domains) {
        if (d.name == words[1]) domain = &d;
      }
      if (domain == nullptr) return fail("account of an undeclared domain");
      domain->accounts.push_back({words[2], words[3], words[4]});
      continue;
    }
    return fail("expected 'domain <name> <location>' or "
                "'account <domain> <name> <extension> <location>'");
  }
  return fixture;
}

std::optional<std::string> LookupFixture::answer(std::string_view line) const {
  // The keyword runs to the first space and everything after it is the argument, even when empty.
  // So "LISTDOMAINS " has an argument and gets nullopt.
  std::size_t blank = line.find(' ');
  std::string_view keyword = line.substr(0, blank);
  std::optional<std::string_view> argument;
  if (blank != std::string_view::npos) argument = line.substr(blank + 1);

  auto find_domain = [&](std::optional<std::string_view> name) -> const Domain* {
    // No argument means the first declared domain; with no domains at all it counts as unknown.
    if (!name) return domains.empty() ? nullptr : &domains.front();
    for (const Domain& d : domains) {
      if (d.name == *name) return &d;
    }
    return nullptr;
  };
  const std::string unknown_domain = "512 Unknown domain name\r\n";

  if (keyword == "LISTDOMAINS" && !argument) {
    std::string out = "200 (";
    for (std::size_t i = 0; i < domains.size(); ++i) {
      if (i > 0) out += ", ";
      out += quoted(domains[i].name);
    }
    return out + ")" + std::string(kLineEnd);
  }
  if (keyword == "LISTACCOUNTS") {
    const Domain* domain = find_domain(argument);
    if (domain == nullptr) return unknown_domain;
    std::string out = "200 {";
    // Accounts bob/x and "a b"/y give 200 {bob="x";"a b"="y";}.
    for (const Account& a : domain->accounts) out += key_text(a.name) + "=" + quoted(a.extension) + ";";
    return out + "}" + std::string(kLineEnd);
  }
  if (keyword == "GETDOMAINLOCATION") {
    const Domain* domain = find_domain(argument);
    if (domain == nullptr) return unknown_domain;
    return "200 " + quoted(domain->location) + std::string(kLineEnd);
  }
  if (keyword == "GETACCOUNTLOCATION" && argument) {
    // "user@domain", or a bare user of the administrator's own domain.
    std::size_t at = argument->rfind('@');
    std::string_view user = argument->substr(0, at);
    const Domain* domain =
        find_domain(at == std::string_view::npos ? std::nullopt
                                                 : std::optional(argument->substr(at + 1)));
    if (domain != nullptr) {
      for (const Account& a : domain->accounts) {
        if (a.name == user) return "200 " + quoted(a.location) + std::string(kLineEnd);
      }
    }
    // An unknown domain and an unknown user both give 513.
    return std::string("513 Unknown user account\r\n");
  }
  return std::nullopt;
}

CliServer::CliServer(ServerScript script, std::string log_path)
    : log_path_(std::move(log_path)), script_(std::move(script)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port; getsockname below reads it back for port_.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 16) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // errno is saved first because close may overwrite it.
    int err = errno;
    ::close(listen_fd_);
    throw std::runtime_error(std::string("binding 127.0.0.1: ") + std::strerror(err));
  }
  port_ = ntohs(addr.sin_port);
}

CliServer::~CliServer() {
  // stop joins the serving thread first, so the listening socket is no longer polled when it
  // closes.
  stop();
  ::close(listen_fd_);
}

void CliServer::start() {
  if (::pipe2(wake_pipe_, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  // The pipe's read end is the stop descriptor. Calling start again while the thread runs would
  // assign to a joinable std::thread, which terminates the program.
  thread_ = std::thread([this] { serve(wake_pipe_[0]); });
}

void CliServer::stop() {
  // Without a running thread this is a no-op, so the destructor may call it after an explicit
  // stop.
  if (!thread_.joinable()) return;
  char byte = 1;
  (void)!::write(wake_pipe_[1], &byte, 1);
  thread_.join();
  ::close(wake_pipe_[0]);
  ::close(wake_pipe_[1]);
  wake_pipe_[0] = wake_pipe_[1] = -1;
}

void CliServer::serve(int stop_fd) {
  for (;;) {
    // One connection is accepted and served at a time. Other clients wait in the listen backlog of
    // 16.
    if (!wait_ready(listen_fd_, POLLIN, stop_fd, std::chrono::milliseconds(-1))) return;
    // The guard closes the socket if serve_connection throws. The normal path closes it itself and
    // sets -1 so it is not closed twice.
    struct Connection {
      int fd;
      ~Connection() {
        if (fd >= 0) ::close(fd);
      }
    } conn{::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)};
    // The listening socket is non-blocking, so a failed accept, e.g. EAGAIN when the client has
    // already gone, just returns to waiting.
    if (conn.fd < 0) continue;
    int one = 1;
    ::setsockopt(conn.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    serve_connection(conn.fd, stop_fd);
    ::close(conn.fd);
    conn.fd = -1;
    // closed_ grows only after close, so a test woken by wait_for_closed_connections finds the end
    // or reset already sent.
    std::lock_guard lock(mutex_);
    ++closed_;
    closed_cv_.notify_all();
  }
}

void CliServer::push_reply(ScriptedReply reply) {
  std::lock_guard lock(mutex_);
  script_.replies.push_back(std::move(reply));
}

std::vector<std::string> CliServer::received_lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

bool CliServer::wait_for_closed_connections(std::size_t count) const {
  std::unique_lock lock(mutex_);
  // The wait is bounded to 30 seconds, so a test fails instead of hanging.
  return closed_cv_.wait_for(lock, std::chrono::seconds(30), [&] { return closed_ >= count; });
}

std::size_t CliServer::closed_connections() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void CliServer::record(std::string line) {
  if (!log_path_.empty()) {
    // The file is reopened and closed for each line. A line is therefore written out before its
    // reply is sent.
    std::ofstream log(log_path_, std::ios::app | std::ios::binary);
    log << line << '\n';
  }
  std::lock_guard lock(mutex_);
  lines_.push_back(std::move(line));
}

std::optional<ScriptedReply> CliServer::reply_to(std::string_view line, bool* ends_connection) {
  *ends_connection = false;
  // Only an exact QUIT ends the connection, and only LF is stripped, so "QUIT\r" falls through to
  // the later rules. This branch touches no shared state and takes no lock.
  if (line == "QUIT") {
    *ends_connection = true;
    return std::nullopt;
  }
  std::lock_guard lock(mutex_);
  if (line.starts_with("USER ")) return script_.user_reply;
  if (line.starts_with("PASS ")) {
    const std::vector<std::string>& codes = script_.pass_codes;
    // pass_count_ spans all connections. With codes {515, 200}, the first PASS gets 515 and every
    // later one gets 200. With no codes, each PASS gets 200.
    std::string code = codes.empty() ? "200" : codes[std::min(pass_count_, codes.size() - 1)];
    ++pass_count_;
    // Codes other than 200 and 515 get the text "try again".
    std::string text = code == "200" ? " password accepted" : code == "515" ? " incorrect password" : " try again";
    return ScriptedReply::raw(code + text + std::string(kLineEnd));
  }
  if (line == "inline") return script_.inline_reply;
  // Queued replies come before the fixture, so a test can override a lookup answer for one line.
  if (!script_.replies.empty()) {
    ScriptedReply reply = std::move(script_.replies.front());
    script_.replies.pop_front();
    return reply;
  }
  if (script_.fixture) {
    if (std::optional<std::string> answer = script_.fixture->answer(line)) {
      return ScriptedReply::raw(std::move(*answer));
    }
  }
  return ScriptedReply::raw("500 unknown command\r\n");
}

void CliServer::serve_connection(int conn, int stop_fd) {
  // The watchdog bounds each wait for the client to send data or to take more bytes.
  const std::chrono::milliseconds watchdog = script_.watchdog;

  // Sends one reply; false when the connection must end now.
  auto send_reply = [&](const ScriptedReply& reply) {
    if (reply.delay.count() > 0) {
      pollfd stop{stop_fd, POLLIN, 0};
      // The delay polls only the stop descriptor; any result other than a time-out ends the
      // connection.
      if (::poll(&stop, 1, static_cast<int>(reply.delay.count())) != 0) return false;
    }
    const std::string& bytes = *reply.bytes;
    // cut_after defaults to npos, so min sends the whole body. A 10-byte reply with cut_after 4
    // and chunk_size 3 goes out as 3 bytes, then 1.
    std::size_t limit = std::min(reply.cut_after, bytes.size());
    std::size_t sent = 0;
    while (sent < limit) {
      std::size_t piece = limit - sent;
      if (reply.chunk_size > 0) piece = std::min(piece, reply.chunk_size);
      // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE.
      ssize_t n = ::send(conn, bytes.data() + sent, piece, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        if (!wait_ready(conn, POLLOUT, stop_fd, watchdog)) return false;
        continue;
      }
      return false;
    }
    if (reply.end == ScriptedReply::End::kReset) {
      // Linger on with a zero time makes the later close in serve send a reset instead of a normal
      // end.
      linger hard{1, 0};
      ::setsockopt(conn, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      return false;
    }
    // kClose returns false as well; serve then closes the socket normally.
    return reply.end == ScriptedReply::End::kKeepOpen;
  };

  if (!send_reply(script_.greeting)) return;
  std::string buffer;
  std::size_t scanned = 0;
  char chunk[65536];
  for (;;) {
    // scanned marks how far the buffer is known to hold no LF, so each search starts there. After
    // 5 bytes without LF, the next search starts at 5.
    std::size_t lf = buffer.find('\n', scanned);
    if (lf == std::string::npos) {
      scanned = buffer.size();
      if (!wait_ready(conn, POLLIN, stop_fd, watchdog)) return;
      ssize_t n = ::recv(conn, chunk, sizeof chunk, 0);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) return;
      buffer.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    // The line keeps any CR before the LF.
    std::string line = buffer.substr(0, lf);
    buffer.erase(0, lf + 1);
    scanned = 0;
    bool ends = false;
    // The reply is chosen before the line is recorded, and the line is recorded before the reply
    // is sent. The line is logged even when the send fails.
    std::optional<ScriptedReply> reply = reply_to(line, &ends);
    record(std::move(line));
    if (ends) return;
    // Only QUIT gets no reply; for every other line reply_to returns one.
    if (reply && !send_reply(*reply)) return;
  }
}

}  // namespace stand_in
