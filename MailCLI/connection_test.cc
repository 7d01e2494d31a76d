// The connection against the stand-in server: login exchanges, reply framing, the ways a
// connection fails, disconnection, SIGPIPE and the socket wait seam.
#include "MailCLI/connection.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "MailCLI/fd_wait.h"
#include "MailCLI/reader.h"
#include "MailCLI/server.h"
#include "tools/cli_server.h"

namespace mailcli {
namespace {

using stand_in::CliServer;
using stand_in::ScriptedReply;
using stand_in::ServerScript;
using End = ScriptedReply::End;

std::unique_ptr<CliServer> start_server(ServerScript script = {}) {
  auto server = std::make_unique<CliServer>(std::move(script));
  server->start();
  return server;
}

// Which error a call raised, by kind, for table rows.
enum class Raised { kNothing, kConnectionTimeOut, kCommandFailed, kNotValid, kSocket, kDecode, kFailedLogin };

// Runs `call` and reports the kind of exception it raised, writing its text to `message` only when
// a pointer is given and something was raised. The first matching handler wins, so this order
// decides the kind for a type derived from several of these. Any other exception, such as
// AttributeError or ValueError, is not caught here and fails the test.
Raised raised_by(const std::function<void()>& call, std::string* message = nullptr) {
  auto note = [&](const std::exception& e) {
    if (message != nullptr) *message = e.what();
  };
  try {
    call();
    return Raised::kNothing;
  } catch (const ConnectionTimeOut& e) {
    note(e);
    return Raised::kConnectionTimeOut;
  } catch (const CommandFailedError& e) {
    note(e);
    return Raised::kCommandFailed;
  } catch (const NotValidCLIStringError& e) {
    note(e);
    return Raised::kNotValid;
  } catch (const FailedLogin& e) {
    note(e);
    return Raised::kFailedLogin;
  } catch (const SocketError& e) {
    note(e);
    return Raised::kSocket;
  } catch (const TextDecodeError& e) {
    note(e);
    return Raised::kDecode;
  }
}

// login makes at most three USER/PASS exchanges: a 515 ends the loop at once, a 200 sends "inline"
// and returns, and any other code tries again. For example, "retry then refused" gets 300 and then
// 515, so two pairs go out and no "inline" follows.
TEST(ConnectionLogin, ExchangesFollowThePasswordReplyCodes) {
  struct Row {
    const char* label;
    std::vector<std::string> pass_codes;
    int exchanges;
    bool accepted;
  };
  const Row rows[] = {
      {"accepted at once", {"200"}, 1, true},
      {"refused with 515", {"515"}, 1, false},
      {"retry then accepted", {"300", "200"}, 2, true},
      {"retry then refused", {"300", "515"}, 2, false},
      {"accepted on the last exchange", {"300", "300", "200"}, 3, true},
      {"retries used up", {"300"}, 3, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    ServerScript script;
    script.pass_codes = row.pass_codes;
    auto server = start_server(script);
    CLIConnector connector("127.0.0.1", server->port());
    connector.connect();
    std::string message;
    Raised outcome = raised_by([&] { connector.login("admin", "s3cret"); }, &message);

    // One USER/PASS pair per exchange; "inline" is added only for an accepted login, because login
    // sends it only after a 200.
    std::vector<std::string> expected;
    for (int i = 0; i < row.exchanges; ++i) {
      expected.push_back("USER admin");
      expected.push_back("PASS s3cret");
    }
    if (row.accepted) {
      EXPECT_EQ(outcome, Raised::kNothing);
      expected.push_back("inline");
    } else {
      EXPECT_EQ(outcome, Raised::kFailedLogin);
      // The fixed FailedLogin text holds neither the user name nor the password.
      EXPECT_EQ(message, "Wrong username or password");
    }
    EXPECT_EQ(server->received_lines(), expected);
    // A refused login leaves the connection open.
    EXPECT_TRUE(connector.has_socket());
    connector.disconnect();
  }
}

// The greeting, USER and inline replies are read with _read(false), so even error codes such as
// 521, 515 and 500 pass; only the PASS reply's code is looked at.
TEST(ConnectionLogin, GreetingUserAndInlineRepliesAreNotExamined) {
  ServerScript script;
  script.greeting = ScriptedReply::raw("521 busy\r\n");
  script.user_reply = ScriptedReply::raw("515 no such user\r\n");
  script.inline_reply = ScriptedReply::raw("500 unknown command\r\n");
  script.replies.push_back(ScriptedReply::raw("200 OK\r\n"));
  auto server = start_server(script);
  Server connection("127.0.0.1", server->port());
  connection.connect();
  connection.login("admin", "pw");
  EXPECT_EQ(connection.execute_command("A").body, Value("OK"));
  EXPECT_EQ(server->received_lines(), (std::vector<std::string>{"USER admin", "PASS pw", "inline", "A"}));
}

// Each row's reply is followed by "200 next", and the command Y must then get "next". This shows
// the odd reply was consumed whole, even when reading it threw. The reply line is split after four
// bytes: "200\r\n" gives header "200" and empty data, which the row expects to raise NotValid.
// "200  OK" leaves " OK" as data. "200\xc3\xa9x" leaves the invalid byte "\xc3" inside the code's
// four bytes.
TEST(ConnectionFraming, EachOddReplyIsReadWholeAndTheNextCommandStillWorks) {
  struct Row {
    const char* label;
    ScriptedReply reply;
    Raised raised;
    std::string header;  // when nothing is raised
    std::string dumped;  // the dumped body, or the error text when it matters
  };
  // The 10 MB row leaves `dumped` empty, so only the size of its text is compared.
  const std::string big(10 << 20, 'a');
  const Row rows[] = {
      {"plain", ScriptedReply::raw("200 OK\r\n"), Raised::kNothing, "200", "\"OK\""},
      {"code 201 kept", ScriptedReply::raw("201 (a, b)\r\n"), Raised::kNothing, "201", "[\"a\", \"b\"]"},
      {"line of three bytes", ScriptedReply::raw("200\r\n"), Raised::kNotValid, "", ""},
      {"line of two bytes", ScriptedReply::raw("20\r\n"), Raised::kCommandFailed, "",
       "{'header': '20', 'body': ''}"},
      {"empty line", ScriptedReply::raw("\r\n"), Raised::kCommandFailed, "", "{'header': '', 'body': ''}"},
      {"lone LF inside", ScriptedReply::raw("200 \"a\nb\"\r\n"), Raised::kNothing, "200", "\"a\\nb\""},
      {"lone CR inside", ScriptedReply::raw("200 \"a\rb\"\r\n"), Raised::kNothing, "200", "\"a\\rb\""},
      {"blank after the code stays in the data", ScriptedReply::raw("200  OK\r\n"), Raised::kNotValid, "",
       ""},
      {"one byte per write", ScriptedReply::chunked("200 {u1=macnt;u2=mdir;}\r\n", 1), Raised::kNothing,
       "200", "{\"u1\": \"macnt\", \"u2\": \"mdir\"}"},
      {"CR and LF in separate writes", ScriptedReply::chunked("200 OK\r\n", 7), Raised::kNothing, "200",
       "\"OK\""},
      {"data not UTF-8", ScriptedReply::raw("200 \"\xff\xfe\"\r\n"), Raised::kDecode, "", ""},
      {"overlong form", ScriptedReply::raw("200 \"\xc0\xaf\"\r\n"), Raised::kDecode, "", ""},
      {"surrogate", ScriptedReply::raw("200 \"\xed\xa0\x80\"\r\n"), Raised::kDecode, "", ""},
      {"beyond U+10FFFF", ScriptedReply::raw("200 \"\xf4\x90\x80\x80\"\r\n"), Raised::kDecode, "", ""},
      {"sequence cut by the line end", ScriptedReply::raw("200 \"\xe2\x82\r\n"), Raised::kDecode, "", ""},
      {"four-byte character", ScriptedReply::raw("200 \"\xf0\x9f\x98\x80 \xc3\xa9\"\r\n"), Raised::kNothing,
       "200", "\"\xf0\x9f\x98\x80 \xc3\xa9\""},
      {"character split by the code's four bytes", ScriptedReply::raw("200\xc3\xa9x\r\n"), Raised::kDecode,
       "", ""},
      {"refused", ScriptedReply::raw("500 unknown command\r\n"), Raised::kCommandFailed, "",
       "{'header': '500', 'body': 'unknown command'}"},
      {"refused text with quotes and controls", ScriptedReply::raw("501 it's \"x\"\\\t\r\n"),
       Raised::kCommandFailed, "", "{'header': '501', 'body': 'it\\'s \"x\"\\\\\\t'}"},
      {"10 MB of data", ScriptedReply::raw("200 \"" + big + "\"\r\n"), Raised::kNothing, "200", ""},
  };
  auto server = start_server();
  Server connection("127.0.0.1", server->port());
  connection.connect();
  connection.login("admin", "pw");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    server->push_reply(row.reply);
    // The second queued reply answers the follow-up command Y.
    server->push_reply(ScriptedReply::raw("200 next\r\n"));
    CLIResponse response;
    std::string message;
    Raised outcome = raised_by([&] { response = connection.execute_command("X"); }, &message);
    // ASSERT stops the row on a wrong kind, and the caught text shows which error came instead.
    ASSERT_EQ(outcome, row.raised) << message;
    if (outcome == Raised::kNothing) {
      EXPECT_EQ(response.header, row.header);
      // The 10 MB row is the only one with no error and an empty `dumped`.
      if (row.dumped.empty()) {
        EXPECT_EQ(response.body.as_text().size(), big.size());
      } else {
        EXPECT_EQ(dump(response.body), row.dumped);
      }
    } else if (!row.dumped.empty()) {
      EXPECT_EQ(message, row.dumped);
    }
    CLIResponse next = connection.execute_command("Y");
    EXPECT_EQ(next.body, Value("next"));
  }
}

// If the server closes the connection, recv returns 0 and fail_reading(0) raises
// ConnectionTimeOut. A reset raises SocketError with ECONNRESET. Both drop the socket first.
// "Closed between CR and LF" keeps waiting for the LF, because a trailing CR is not counted as
// line data, and it then sees the close.
TEST(ConnectionFailure, AConnectionEndingInsideAReplyDropsTheSocketWithoutQuit) {
  struct Row {
    const char* label;
    ScriptedReply reply;
    Raised raised;
    std::string message;
  };
  const Row rows[] = {
      {"closed before the first byte", ScriptedReply::ending("", End::kClose), Raised::kConnectionTimeOut,
       "Server has closed the connection due time out"},
      {"closed inside the code", ScriptedReply::ending("20", End::kClose), Raised::kConnectionTimeOut,
       "Server has closed the connection due time out"},
      {"closed inside the data", ScriptedReply::ending("200 {a=b;", End::kClose),
       Raised::kConnectionTimeOut, "Server has closed the connection due time out"},
      {"closed between CR and LF", ScriptedReply::ending("200 OK\r", End::kClose),
       Raised::kConnectionTimeOut, "Server has closed the connection due time out"},
      {"reset inside the data", ScriptedReply::ending("200 {a=", End::kReset), Raised::kSocket,
       "[Errno 104] Connection reset by peer"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    ServerScript script;
    script.replies.push_back(row.reply);
    auto server = start_server(script);
    Server connection("127.0.0.1", server->port());
    connection.connect();
    connection.login("admin", "pw");
    std::string message;
    EXPECT_EQ(raised_by([&] { connection.execute_command("X"); }, &message), row.raised);
    EXPECT_EQ(message, row.message);
    // With the socket gone, every later call fails in require_socket with AttributeError,
    // disconnect included, so no QUIT can follow.
    EXPECT_FALSE(connection.has_socket());
    EXPECT_THROW(connection.execute_command("Y"), AttributeError);
    EXPECT_THROW(connection.disconnect(), AttributeError);
    // Only after the server reports the closed connection is its last line checked: it must be X,
    // not QUIT.
    ASSERT_TRUE(server->wait_for_closed_connections(1));
    EXPECT_EQ(server->received_lines().back(), "X");
  }
}

// Makes the protected set_reply_limit callable from the test through a using-declaration.
class LimitedConnector : public CLIConnector {
 public:
  using CLIConnector::CLIConnector;
  using CLIConnector::set_reply_limit;
};

TEST(ConnectionFailure, AReplyBeyondTheLimitEndsTheConnection) {
  constexpr std::size_t kLimit = 300000;  // several receive buffers
  const std::string at_limit = "200 \"" + std::string(kLimit - 6, 'a') + "\"";
  struct Row {
    const char* label;
    ScriptedReply beyond;
  };
  const Row rows[] = {
      // The peer goes quiet without ever ending the line.
      {"one byte more, line never ended", ScriptedReply::raw(at_limit + "a")},
      // The line end arrives with the bytes that pass the limit.
      {"one byte more, line ended", ScriptedReply::raw(at_limit + "a\r\n")},
      {"far beyond in one go, line ended",
       ScriptedReply::raw("200 \"" + std::string(kLimit + 100000, 'a') + "\"\r\n")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    ServerScript script;
    script.replies.push_back(ScriptedReply::raw(at_limit + "\r\n"));
    script.replies.push_back(row.beyond);
    auto server = start_server(script);
    LimitedConnector connector("127.0.0.1", server->port());
    connector.set_reply_limit(kLimit);
    connector.connect();
    // The body is the quoted text without its quotes, so its length is kLimit-6, which shows that
    // a line of exactly the limit is accepted.
    EXPECT_EQ(connector._operate("A\n").body.as_text().size(), kLimit - 6);
    try {
      connector._operate("B\n");
      ADD_FAILURE() << "no error";
    } catch (const SocketError& e) {
      EXPECT_EQ(e.error_number(), EMSGSIZE);
      EXPECT_STREQ(e.what(), "[Errno 90] Message too long: reply beyond 300000 bytes, connection closed");
    }
    EXPECT_FALSE(connector.has_socket());
  }
}

// Makes the protected set_release_granularity callable from the test.
class ReleasingConnector : public CLIConnector {
 public:
  using CLIConnector::CLIConnector;
  using CLIConnector::set_release_granularity;
};

// A reply of some megabytes lands in a receive buffer of its own pages, which go back to the
// system while the reply is read: the value still reads whole, and the reply that came in
// the same write behind it (its bytes in the buffer already) still reads, as do later ones.
TEST(ConnectionFraming, ALargeReplyGivesBackItsPagesAndLeavesTheNextReplyIntact) {
  // Every key has seven digits, so each entry is 15 bytes and the 200000 entries make 3,000,000
  // bytes of data, large enough for a buffer of its own pages.
  std::string data = "{";
  for (int i = 0; i < 200000; ++i) data += "u" + std::to_string(1000000 + i) + "=macnt;";
  // Password and list bring the dict to 200002 entries. Their quoted and nested values are parsed
  // after most of the pages before them have been given back.
  data += "Password=\"a\";-b\";list=(x, y, <z>1</z>);}";
  ServerScript script;
  // Both replies go out in one write, so the second reply's bytes already sit in the buffer after
  // the large data while its pages are released.
  script.replies.push_back(ScriptedReply::raw("200 " + data + "\r\n200 {after=(1, 2);}\r\n"));
  // B gets its answer from bytes already buffered, so the server writes nothing for it.
  script.replies.push_back(ScriptedReply::raw(""));  // its reply came with the one before
  script.replies.push_back(ScriptedReply::raw("200 next\r\n"));
  auto server = start_server(script);
  ReleasingConnector connector("127.0.0.1", server->port());
  // At 64 KiB, pages are released many times within the 3 MB reply.
  connector.set_release_granularity(64 << 10);
  connector.connect();
  CLIResponse response = connector._operate("A\n");
  EXPECT_EQ(response.header, "200");
  EXPECT_EQ(response.body, parse_to_native_object(data));
  EXPECT_EQ(response.body.as_dict().size(), 200002u);
  EXPECT_EQ(dump(connector._operate("B\n").body), R"({"after": ["1", "2"]})");
  EXPECT_EQ(connector._operate("C\n").body, Value("next"));
}

// connect reads the greeting with _read(false). The close makes fail_reading drop the new socket
// and raise ConnectionTimeOut.
TEST(ConnectionFailure, AGreetingCutShortEndsConnect) {
  ServerScript script;
  script.greeting = ScriptedReply::ending("200 he", End::kClose);
  auto server = start_server(script);
  CLIConnector connector("127.0.0.1", server->port());
  EXPECT_THROW(connector.connect(), ConnectionTimeOut);
  EXPECT_FALSE(connector.has_socket());
}

// sin_port stays 0 from the zeroed address, so bind gets a free loopback port. getsockname reads
// that port back, and closing the probe leaves nothing listening there.
TEST(ConnectionFailure, SystemErrorsCarryTheirNumberAndText) {
  // A port that was just free: nothing listens there.
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(probe);

  CLIConnector refused("127.0.0.1", ntohs(address.sin_port));
  try {
    refused.connect();
    ADD_FAILURE() << "connect succeeded";
  } catch (const SocketError& e) {
    EXPECT_STREQ(e.what(), "[Errno 111] Connection refused");
    EXPECT_EQ(e.error_number(), ECONNREFUSED);
  }
  EXPECT_FALSE(refused.has_socket());

  // The name ends in the reserved ".invalid" domain, so the resolver fails. Its negative EAI code
  // makes the text begin with "[Errno -".
  CLIConnector unknown("no-such-host.invalid", 106);
  try {
    unknown.connect();
    ADD_FAILURE() << "connect succeeded";
  } catch (const SocketError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("[Errno -", 0), 0u) << e.what();
  }
  EXPECT_FALSE(unknown.has_socket());

  // Both ports lie just outside 0..65535; connect throws before resolving or opening anything.
  for (int port : {-1, 65536}) {
    CLIConnector out_of_range("127.0.0.1", port);
    EXPECT_THROW(out_of_range.connect(), ValueError) << port;
  }
  // Cut at its NUL the name would still resolve, to another host than the one given.
  CLIConnector nul_in_host(std::string("127.0.0.1\0.example", 18), ntohs(address.sin_port));
  EXPECT_THROW(nul_in_host.connect(), ValueError);
  EXPECT_FALSE(nul_in_host.has_socket());
  static_assert(!std::is_base_of_v<CLIError, SocketError>);
  static_assert(!std::is_base_of_v<CLIError, TextDecodeError>);
}

// Without a socket, each of the three calls fails with AttributeError. A connect followed straight
// by disconnect, with no login, sends QUIT as its only line.
TEST(ConnectionDisconnect, QuitOnceThenNoSocket) {
  auto server = start_server();
  CLIConnector connector("127.0.0.1", server->port());
  EXPECT_THROW(connector.disconnect(), AttributeError);
  EXPECT_THROW(connector._operate("LISTDOMAINS\n"), AttributeError);
  EXPECT_THROW(connector.login("admin", "pw"), AttributeError);

  connector.connect();
  connector.disconnect();
  EXPECT_FALSE(connector.has_socket());
  EXPECT_THROW(connector.disconnect(), AttributeError);
  ASSERT_TRUE(server->wait_for_closed_connections(1));
  EXPECT_EQ(server->received_lines(), std::vector<std::string>{"QUIT"});

  // The same object connects again; a refused command leaves the connection usable.
  connector.connect();
  connector.login("admin", "pw");
  // The default script refuses X with an error code. CommandFailedError leaves the socket held, so
  // the later disconnect still sends QUIT.
  EXPECT_THROW(connector._operate("X\n"), CommandFailedError);
  connector.disconnect();
  ASSERT_TRUE(server->wait_for_closed_connections(2));
  EXPECT_EQ(server->received_lines(),
            (std::vector<std::string>{"QUIT", "USER admin", "PASS pw", "inline", "X", "QUIT"}));
}

// Counts the entries of /proc/self/fd. The iterator's own descriptor is counted in both calls, so
// the comparison is unaffected.
std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// The second connect closes the first socket without QUIT, and the destructor closes the second
// one the same way. Two closed connections, no QUIT line and an unchanged descriptor count show
// that neither socket leaked.
TEST(ConnectionDisconnect, AReplacedOrDestroyedSocketClosesWithoutQuit) {
  auto server = start_server();
  const std::size_t before = open_descriptors();
  {
    CLIConnector connector("127.0.0.1", server->port());
    connector.connect();
    connector.connect();
    connector.login("admin", "pw");
  }
  ASSERT_TRUE(server->wait_for_closed_connections(2));
  EXPECT_EQ(open_descriptors(), before);
  EXPECT_EQ(server->received_lines(), (std::vector<std::string>{"USER admin", "PASS pw", "inline"}));
}

// A send without MSG_NOSIGNAL would end the process here. The server closes the connection after
// replying to A, and the 16 MB command goes beyond what the socket buffers take. Either the send
// fails with SocketError, or the send completes and the read meets the close with
// ConnectionTimeOut; both must drop the socket.
TEST(ConnectionFailure, SendingToAClosedPeerIsAnErrorNotADeath) {
  // The process keeps the default disposition: without MSG_NOSIGNAL it would die here.
  struct sigaction previous;
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &default_action, &previous);

  ServerScript script;
  script.replies.push_back(ScriptedReply::ending("200 OK\r\n", End::kClose));
  auto server = start_server(script);
  Server connection("127.0.0.1", server->port());
  connection.connect();
  connection.login("admin", "pw");
  EXPECT_EQ(connection.execute_command("A").body, Value("OK"));
  ASSERT_TRUE(server->wait_for_closed_connections(1));

  const std::string large(16 << 20, 'x');
  Raised outcome = raised_by([&] { connection.execute_command(large); });
  EXPECT_TRUE(outcome == Raised::kSocket || outcome == Raised::kConnectionTimeOut);
  EXPECT_FALSE(connection.has_socket());
  ::sigaction(SIGPIPE, &previous, nullptr);
}

std::atomic<int> seam_waits{0};
// Has the wait's contract: poll without time-out, retry on EINTR, and return the ready events or
// -1. It also counts each call.
int counting_wait(int fd, short events) {
  ++seam_waits;
  pollfd entry{fd, events, 0};
  while (::poll(&entry, 1, -1) < 0) {
    if (errno != EINTR) return -1;
  }
  return entry.revents;
}

// While a wait other than the default is installed, receive_line calls wait_fd before each recv.
// The 100 ms delay means the reply is not there yet, so the count must grow during the command.
TEST(ConnectionWaits, EveryBlockingWaitGoesThroughTheSeam) {
  ServerScript script;
  ScriptedReply slow = ScriptedReply::raw("200 OK\r\n");
  slow.delay = std::chrono::milliseconds(100);
  script.replies.push_back(slow);
  auto server = start_server(script);
  set_fd_wait(&counting_wait);
  Server connection("127.0.0.1", server->port());
  connection.connect();
  connection.login("admin", "pw");
  int before = seam_waits;
  EXPECT_EQ(connection.execute_command("A").body, Value("OK"));
  EXPECT_GT(seam_waits, before);
  set_fd_wait(nullptr);
  connection.disconnect();
}

std::atomic<int> handled_signals{0};
void count_signal(int) { ++handled_signals; }

// The other thread sends SIGUSR1 every 10 ms to the thread that runs the command until it returns,
// so the 300 ms delay sees many interruptions. The waits retry on EINTR and recv loops again on
// it, so the command must return the reply without throwing.
TEST(ConnectionWaits, AnInterruptedWaitRunsTheHandlerAndResumes) {
  // The handler is installed without SA_RESTART, so every signal interrupts the wait.
  struct sigaction action {};
  action.sa_handler = &count_signal;
  struct sigaction previous;
  ::sigaction(SIGUSR1, &action, &previous);

  ServerScript script;
  ScriptedReply slow = ScriptedReply::raw("200 OK\r\n");
  slow.delay = std::chrono::milliseconds(300);
  script.replies.push_back(slow);
  auto server = start_server(script);
  Server connection("127.0.0.1", server->port());
  connection.connect();
  connection.login("admin", "pw");

  std::atomic<bool> done{false};
  // Taken on the test thread before the lambda starts, so the signals reach the thread that is
  // blocked in the command.
  pthread_t waiter = ::pthread_self();
  std::thread signaller([&] {
    while (!done) {
      ::pthread_kill(waiter, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  CLIResponse response;
  EXPECT_NO_THROW(response = connection.execute_command("A"));
  done = true;
  signaller.join();
  EXPECT_EQ(response.body, Value("OK"));
  EXPECT_GT(handled_signals, 0);
  ::sigaction(SIGUSR1, &previous, nullptr);
}

}  // namespace
}  // namespace mailcli
