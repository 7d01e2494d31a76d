// A stand-in for the mail server's administration port, used by tests and whole-program runs:
// it listens on 127.0.0.1 (ephemeral port), plays a scripted conversation over the line
// protocol and records every line it receives.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace stand_in {

// One reply as it goes out on the wire: raw bytes (the script supplies the CR LF), written in
// chunks, optionally cut short and followed by a close or a reset of the connection.
struct ScriptedReply {
  enum class End { kKeepOpen, kClose, kReset };

  std::shared_ptr<const std::string> bytes;
  std::size_t chunk_size = 0;                  // bytes per write; 0 writes all at once
  std::size_t cut_after = std::string::npos;  // bytes written before `end` is applied
  End end = End::kKeepOpen;
  std::chrono::milliseconds delay{0};         // pause before the first byte

  // The bytes as given, in one write.
  static ScriptedReply raw(std::string bytes);
  // The bytes, then the connection ends (after `cut_after` bytes) by `end`.
  static ScriptedReply ending(std::string bytes, End end, std::size_t cut_after = std::string::npos);
  // The bytes, `chunk_size` per write.
  static ScriptedReply chunked(std::string bytes, std::size_t chunk_size);
  // Shares one (possibly large) body between many replies without copying it.
  static ScriptedReply shared(std::shared_ptr<const std::string> bytes);
};

// The mail server's domains and accounts, as a fixture file describes them. One record a line,
// fields separated by blanks, "#" starts a comment line:
//   domain <name> <location>
//   account <domain> <name> <extension> <location>
// The first domain is the administrator's own: lookups without a domain answer for it.
struct LookupFixture {
  struct Account {
    std::string name;
    std::string extension;
    std::string location;
  };
  struct Domain {
    std::string name;
    std::string location;
    std::vector<Account> accounts;
  };
  std::vector<Domain> domains;

  // Reads a fixture file; returns nullopt and sets `error` (naming the line) when it is malformed.
  static std::optional<LookupFixture> load(const std::string& path, std::string* error);
  // Same, from the file's text.
  static std::optional<LookupFixture> parse(std::string_view text, std::string* error);

  // The reply line (CR LF included) to one of the four lookup commands, or nullopt when
  // `line` is no lookup.
  std::optional<std::string> answer(std::string_view line) const;
};

// The conversation the server plays on every connection.
struct ServerScript {
  ScriptedReply greeting = ScriptedReply::raw("200 stand-in CLI server ready\r\n");
  // Answers to every USER line and to "inline".
  ScriptedReply user_reply = ScriptedReply::raw("300 enter password\r\n");
  ScriptedReply inline_reply = ScriptedReply::raw("200 inline mode\r\n");
  // Reply code to each PASS line in turn, across connections; the last one repeats.
  std::vector<std::string> pass_codes = {"200"};
  // Answers to every other line (not USER, PASS, "inline" or QUIT), consumed in order.
  std::deque<ScriptedReply> replies;
  // Answers the lookups once `replies` is used up; anything else then gets a 500 refusal.
  std::optional<LookupFixture> fixture;
  // A connection on which nothing happens for this long is closed: the client never times out.
  std::chrono::milliseconds watchdog{20000};
};

// The server. It binds at construction; `start` serves on a background thread, `serve` on the
// calling one. Connections are served one after another, each to its end.
class CliServer {
 public:
  // Binds 127.0.0.1 on an ephemeral port. `log_path`, when not empty, gets every received line
  // appended as it arrives (for whole-program tests). Throws std::runtime_error when binding fails.
  explicit CliServer(ServerScript script, std::string log_path = {});
  ~CliServer();
  CliServer(const CliServer&) = delete;
  CliServer& operator=(const CliServer&) = delete;

  std::uint16_t port() const { return port_; }

  // Serves on a background thread until `stop` or destruction.
  void start();
  void stop();
  // Serves on the calling thread until `stop_fd` turns readable.
  void serve(int stop_fd);

  // Adds a scripted reply behind those not yet used.
  void push_reply(ScriptedReply reply);
  // Every line received so far over all connections, without its LF (a CR stays).
  std::vector<std::string> received_lines() const;
  // Waits (bounded, for tests) until `count` connections have ended; false when they did not.
  bool wait_for_closed_connections(std::size_t count) const;
  std::size_t closed_connections() const;

 private:
  void serve_connection(int conn_fd, int stop_fd);
  std::optional<ScriptedReply> reply_to(std::string_view line, bool* ends_connection);
  void record(std::string line);

  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::string log_path_;
  int wake_pipe_[2] = {-1, -1};
  std::thread thread_;

  mutable std::mutex mutex_;
  mutable std::condition_variable closed_cv_;
  ServerScript script_;
  std::size_t pass_count_ = 0;
  std::vector<std::string> lines_;
  std::size_t closed_ = 0;
};

}  // namespace stand_in
