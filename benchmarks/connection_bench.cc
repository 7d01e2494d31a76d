// The protocol client over loopback against the stand-in server, each beside its anchor: a
// bare socket doing the same exchange with no framing, checks or parsing.
//   (a) many small lookups on one connection vs a raw ping-pong of the same lines;
//   (b) one 100 MB account list read and parsed vs just receiving its bytes (and a 100 MB
//       single text, which shows the connection's own share apart from the reader's).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "MailCLI/fd_wait.h"
#include "MailCLI/server.h"
#include "tools/cli_server.h"

namespace {

using stand_in::CliServer;
using stand_in::ScriptedReply;

constexpr std::string_view kFixture = "domain d1 Domains/d1\naccount d1 u1 macnt u1.macnt\n";
constexpr int kLookups = 100000;

std::unique_ptr<CliServer> start_server() {
  stand_in::ServerScript script;
  std::string error;
  script.fixture = stand_in::LookupFixture::parse(kFixture, &error);
  auto server = std::make_unique<CliServer>(std::move(script));
  server->start();
  return server;
}

// A client connected to `server` and logged in.
std::unique_ptr<mailcli::Server> logged_in_client(const CliServer& server) {
  auto connection = std::make_unique<mailcli::Server>("127.0.0.1", server.port());
  connection->connect();
  connection->login("admin", "pw");
  return connection;
}

// The anchor's client: blocking send and receive, reading up to a CR LF and no further work.
class BareClient {
 public:
  explicit BareClient(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
    read_line();  // greeting
  }
  ~BareClient() { ::close(fd_); }

  void send_line(std::string_view line) {
    if (::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) std::abort();
  }
  // Receives until the buffer ends with CR LF; returns the number of bytes.
  std::size_t read_line() {
    std::size_t total = 0;
    char last_two[2] = {0, 0};
    for (;;) {
      ssize_t n = ::recv(fd_, buffer_.get(), kBuffer, 0);
      if (n <= 0) std::abort();
      total += static_cast<std::size_t>(n);
      if (n >= 2) {
        std::memcpy(last_two, buffer_.get() + n - 2, 2);
      } else {
        last_two[0] = last_two[1];
        last_two[1] = buffer_[0];
      }
      if (last_two[0] == '\r' && last_two[1] == '\n') return total;
    }
  }

 private:
  static constexpr std::size_t kBuffer = 256 * 1024;
  int fd_;
  std::unique_ptr<char[]> buffer_ = std::make_unique<char[]>(kBuffer);
};

void BM_LookupsPingPongAnchor(benchmark::State& state) {
  auto server = start_server();
  BareClient client(server->port());
  for (auto _ : state) {
    client.send_line("GETACCOUNTLOCATION u1@d1\n");
    benchmark::DoNotOptimize(client.read_line());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LookupsPingPongAnchor)->Iterations(kLookups)->UseRealTime();

void BM_LookupsGetAccountLocation(benchmark::State& state) {
  auto server = start_server();
  auto connection = logged_in_client(*server);
  for (auto _ : state) {
    mailcli::CLIResponse response = connection->get_account_location("u1@d1");
    benchmark::DoNotOptimize(response);
  }
  connection->disconnect();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LookupsGetAccountLocation)->Iterations(kLookups)->UseRealTime();

// The same through a wait function as a program installs one: every receive waits in it first.
int poll_wait(int fd, short events) {
  pollfd entry{fd, events, 0};
  while (::poll(&entry, 1, -1) < 0) {
    if (errno != EINTR) return -1;
  }
  return entry.revents;
}

void BM_LookupsGetAccountLocationThroughWaitSeam(benchmark::State& state) {
  mailcli::set_fd_wait(&poll_wait);
  BM_LookupsGetAccountLocation(state);
  mailcli::set_fd_wait(nullptr);
}
BENCHMARK(BM_LookupsGetAccountLocationThroughWaitSeam)->Iterations(kLookups)->UseRealTime();

// A LISTACCOUNTS reply of about 100 MB: {u0000000=macnt;u0000001=macnt;...}
std::shared_ptr<const std::string> large_account_list() {
  static const std::shared_ptr<const std::string> reply = [] {
    constexpr std::size_t kTarget = 100u << 20;
    auto text = std::make_shared<std::string>("200 {");
    text->reserve(kTarget + 64);
    char entry[32];
    for (int i = 0; text->size() < kTarget; ++i) {
      int n = std::snprintf(entry, sizeof entry, "u%07d=macnt;", i);
      text->append(entry, static_cast<std::size_t>(n));
    }
    text->append("}\r\n");
    return std::shared_ptr<const std::string>(std::move(text));
  }();
  return reply;
}

void BM_LargeListReceiveAnchor(benchmark::State& state) {
  auto reply = large_account_list();
  auto server = start_server();
  BareClient client(server->port());
  for (auto _ : state) {
    server->push_reply(ScriptedReply::shared(reply));
    client.send_line("LISTACCOUNTS d1\n");
    benchmark::DoNotOptimize(client.read_line());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(reply->size()));
}
BENCHMARK(BM_LargeListReceiveAnchor)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LargeListReadAndParse(benchmark::State& state) {
  auto reply = large_account_list();
  auto server = start_server();
  auto connection = logged_in_client(*server);
  for (auto _ : state) {
    server->push_reply(ScriptedReply::shared(reply));
    mailcli::CLIResponse response = connection->list_accounts("d1");
    if (response.body.as_dict().size() < 1000000) state.SkipWithError("short list");
    benchmark::DoNotOptimize(response);
  }
  connection->disconnect();
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(reply->size()));
}
BENCHMARK(BM_LargeListReadAndParse)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

// The connection's own share of (b): a reply of the same size whose data is one quoted text,
// which the reader passes over in one scan.
void BM_LargeTextReadAndParse(benchmark::State& state) {
  static const auto reply = std::make_shared<const std::string>("200 \"" + std::string(100u << 20, 'a') + "\"\r\n");
  auto server = start_server();
  auto connection = logged_in_client(*server);
  for (auto _ : state) {
    server->push_reply(ScriptedReply::shared(reply));
    mailcli::CLIResponse response = connection->execute_command("GETTEXT");
    benchmark::DoNotOptimize(response);
  }
  connection->disconnect();
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(reply->size()));
}
BENCHMARK(BM_LargeTextReadAndParse)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
