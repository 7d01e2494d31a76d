// The stand-in server's own parts: its fixture file and the program form used by
// whole-program tests.
#include "tools/cli_server.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

// Declared here so that posix_spawn can pass the test's own environment to the spawned program.
extern char** environ;

namespace stand_in {
namespace {

// A comment line, then two domains, where only d1 has accounts; the replies expected below show
// lookups without a domain answering for d1, the first domain listed, and d2.example answering
// with an empty account dictionary.
constexpr std::string_view kFixture = R"(# domains first
domain d1 Domains/d1
account d1 u1 macnt u1.macnt
account d1 u2 mdir u2.mdir
domain d2.example Domains/d2
)";

TEST(LookupFixture, AnswersTheFourLookups) {
  std::string error;
  std::optional<LookupFixture> fixture = LookupFixture::parse(kFixture, &error);
  ASSERT_TRUE(fixture) << error;
  struct Row {
    const char* line;
    const char* reply;  // nullptr: no lookup
  };
  const Row rows[] = {
      {"LISTDOMAINS", "200 (\"d1\", \"d2.example\")\r\n"},
      {"LISTACCOUNTS", "200 {u1=\"macnt\";u2=\"mdir\";}\r\n"},
      {"LISTACCOUNTS d2.example", "200 {}\r\n"},
      {"LISTACCOUNTS ", "512 Unknown domain name\r\n"},
      {"GETDOMAINLOCATION", "200 \"Domains/d1\"\r\n"},
      {"GETDOMAINLOCATION d2.example", "200 \"Domains/d2\"\r\n"},
      {"GETACCOUNTLOCATION u1", "200 \"u1.macnt\"\r\n"},
      {"GETACCOUNTLOCATION u1@d1", "200 \"u1.macnt\"\r\n"},
      {"GETACCOUNTLOCATION u1@d2.example", "513 Unknown user account\r\n"},
      {"LISTDOMAINS x", nullptr},
      {"DELETEDOMAIN d1", nullptr},
  };
  for (const Row& row : rows) {
    std::optional<std::string> reply = fixture->answer(row.line);
    if (row.reply == nullptr) {
      EXPECT_FALSE(reply) << row.line;
    } else {
      // value_or puts readable text into the failure message instead of failing on an empty
      // optional.
      EXPECT_EQ(reply.value_or("(none)"), row.reply) << row.line;
    }
  }
}

TEST(LookupFixture, MalformedLinesAreNamed) {
  const char* rows[] = {"domain d1", "account d9 u1 macnt x", "user u1"};
  for (const char* text : rows) {
    std::string error;
    EXPECT_FALSE(LookupFixture::parse(std::string("domain d0 D\n") + text + "\n", &error)) << text;
    EXPECT_NE(error.find("fixture line 2"), std::string::npos) << error;
  }
}

// Connects over TCP to the loopback address; when connect fails the socket is closed and -1 is
// returned.
int connect_to(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string receive_all(int fd) {
  std::string received;
  char chunk[256];
  // Loops until recv returns 0 (the peer closed) or an error, so it returns only once the
  // connection has ended.
  for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) received.append(chunk, n);
  return received;
}

TEST(CliServer, WatchdogClosesAnIdleConnection) {
  ServerScript script;
  script.watchdog = std::chrono::milliseconds(50);
  CliServer server(script);
  server.start();
  int fd = connect_to(server.port());
  ASSERT_GE(fd, 0);
  // The client says nothing; only the watchdog can end this receive.
  EXPECT_EQ(receive_all(fd), "200 stand-in CLI server ready\r\n");
  ::close(fd);
  EXPECT_TRUE(server.wait_for_closed_connections(1));
}

TEST(CliServerProgram, ServesUntilTerminatedAndLogsLines) {
  namespace fs = std::filesystem;
  // The process id in the name keeps concurrent runs of this test from sharing files.
  fs::path dir = fs::temp_directory_path() / ("cli_server_test." + std::to_string(::getpid()));
  fs::create_directories(dir);
  { std::ofstream(dir / "fixture") << kFixture; }
  std::string port_file = (dir / "port").string();
  std::string log_file = (dir / "log").string();
  std::string fixture = (dir / "fixture").string();
  const char* argv[] = {CLI_SERVER_PROGRAM, "--port-file", port_file.c_str(), "--fixture", fixture.c_str(),
                        "--log",            log_file.c_str(), nullptr};
  pid_t pid;
  ASSERT_EQ(::posix_spawn(&pid, CLI_SERVER_PROGRAM, nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  // Bounded wait for the port file (the program writes it once it listens).
  for (int i = 0; i < 1000 && !fs::exists(port_file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  int port = 0;
  // If the port file never appeared or holds no number, port stays 0 and the next assertion fails.
  std::ifstream(port_file) >> port;
  ASSERT_GT(port, 0);

  int fd = connect_to(port);
  ASSERT_GE(fd, 0);
  // QUIT makes the server end the connection, which ends receive_all. The expected text has a
  // reply for LISTDOMAINS but no reply line for QUIT.
  std::string request = "LISTDOMAINS\nQUIT\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  std::string received = receive_all(fd);
  ::close(fd);
  EXPECT_EQ(received, "200 stand-in CLI server ready\r\n200 (\"d1\", \"d2.example\")\r\n");

  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // SIGTERM is expected to end the program normally with status 0, not to kill it by the signal.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::ifstream log(log_file);
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  // The log holds the request lines with their line feeds, and none of the replies.
  EXPECT_EQ(text, "LISTDOMAINS\nQUIT\n");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace stand_in
