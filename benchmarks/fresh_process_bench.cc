// Measurements that only mean something in a process of their own, each beside its anchor
// in one run, repetitions interleaved:
//   replies      a LISTACCOUNTS reply from the stand-in server (its own process) received
//                and parsed by the client in a fresh process, beside a fresh process that
//                only receives the same bytes; time and peak memory of each client, and
//                the time a fresh process takes only to touch that much fresh memory.
//   first-parse  the first parse of a benchmark document in a fresh process, the reader
//                beside RapidJSON and simdjson on the equivalent JSON.
//
//   fresh_process_bench replies [--mib 10,100,500] [--repetitions N]
//   fresh_process_bench first-parse [--repetitions N]
//
// Each measured side runs as this program started again (a fresh process) with a role
// argument; it reports its milliseconds on standard output, its peak memory comes from wait4.
#include <netinet/in.h>
#include <rapidjson/document.h>
#include <signal.h>
#include <simdjson.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "MailCLI/connection.h"
#include "MailCLI/reader.h"
#include "benchmarks/documents.h"
#include "tools/cli_server.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

[[noreturn]] void die(const char* what) {
  std::perror(what);
  std::exit(1);
}

std::size_t reply_bytes(int mib) { return static_cast<std::size_t>(mib) << 20; }

// ---- roles (each runs in a process of its own)

// Receives until the bytes end with CR LF, with no framing, checks or parsing.
int bare_receive(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) die("connect");
  static char buffer[256 * 1024];
  auto read_line = [&] {
    std::size_t total = 0;
    char last_two[2] = {0, 0};
    for (;;) {
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) die("recv");
      total += static_cast<std::size_t>(n);
      if (n >= 2) {
        std::memcpy(last_two, buffer + n - 2, 2);
      } else {
        last_two[0] = last_two[1];
        last_two[1] = buffer[0];
      }
      if (last_two[0] == '\r' && last_two[1] == '\n') return total;
    }
  };
  read_line();  // greeting
  const Clock::time_point start = Clock::now();
  static constexpr std::string_view kCommand = "LISTACCOUNTS d1\n";
  if (::send(fd, kCommand.data(), kCommand.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(kCommand.size())) {
    die("send");
  }
  std::size_t received = read_line();
  const double total = ms_since(start);
  std::printf("%.3f %.3f %zu\n", total, total, received);
  ::close(fd);
  return 0;
}

// The client as the mail program uses it: connect, log in, one command, the parsed value.
int client_receive(std::uint16_t port, std::size_t entries) {
  mailcli::CLIConnector connector("127.0.0.1", port);
  connector.connect();
  connector.login("admin", "pw");
  const Clock::time_point start = Clock::now();
  double parsed;
  {
    mailcli::CLIResponse response = connector._operate("LISTACCOUNTS d1\n");
    parsed = ms_since(start);
    if (response.body.as_dict().size() != entries) {
      std::fprintf(stderr, "client: %zu entries, expected %zu\n", response.body.as_dict().size(), entries);
      return 1;
    }
  }
  const double total = ms_since(start);
  std::printf("%.3f %.3f %zu\n", total, parsed, entries);
  return 0;
}

// Maps `bytes` of fresh memory and writes once to each of its pages.
int touch_pages(std::size_t bytes) {
  const Clock::time_point start = Clock::now();
  if (bytes > 0) {
    void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) die("mmap");
    auto* bytes_at = static_cast<volatile char*>(memory);
    for (std::size_t i = 0; i < bytes; i += 4096) bytes_at[i] = 1;
  }
  std::printf("%.3f %.3f 0\n", ms_since(start), ms_since(start));
  return 0;
}

bench::Documents document_of(std::string_view shape) {
  if (shape == "accounts") return bench::accounts(1000000);
  if (shape == "escaped_strings") return bench::escaped_strings(500000);
  return bench::settings(100000);
}

// One parse (the value freed) of a freshly built document, as a program's only large parse.
int first_parse(std::string_view shape, std::string_view parser) {
  const bench::Documents documents = document_of(shape);
  double elapsed;
  if (parser == "reader") {
    const Clock::time_point start = Clock::now();
    {
      mailcli::Value value = mailcli::parse_to_native_object(documents.cli);
      if (value.is_null()) return 1;
    }
    elapsed = ms_since(start);
  } else if (parser == "rapidjson") {
    const Clock::time_point start = Clock::now();
    {
      rapidjson::Document document;
      document.Parse(documents.json.data(), documents.json.size());
      if (document.HasParseError()) return 1;
    }
    elapsed = ms_since(start);
  } else {
    const simdjson::padded_string padded(documents.json);
    const Clock::time_point start = Clock::now();
    {
      simdjson::dom::parser json_parser;
      simdjson::dom::element root;
      if (json_parser.parse(padded).get(root) != simdjson::SUCCESS) return 1;
    }
    elapsed = ms_since(start);
  }
  std::printf("%.3f\n", elapsed);
  return 0;
}

// ---- the driver

struct Sample {
  double total_ms = 0;
  double parsed_ms = 0;
  double peak_mib = 0;
};

// Runs this program again with `arguments`; its first output line and its peak memory.
Sample run_role(const std::vector<std::string>& arguments) {
  int out[2];
  if (::pipe(out) != 0) die("pipe");
  pid_t child = ::fork();
  if (child < 0) die("fork");
  if (child == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execv("/proc/self/exe", argv.data());
    _exit(127);
  }
  ::close(out[1]);
  std::string text;
  char chunk[256];
  for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  rusage usage{};
  if (::wait4(child, &status, 0, &usage) != child) die("wait4");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s %s failed\n", arguments[0].c_str(), arguments[1].c_str());
    std::exit(1);
  }
  Sample sample;
  if (std::sscanf(text.c_str(), "%lf %lf", &sample.total_ms, &sample.parsed_ms) < 1) std::exit(1);
  sample.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return sample;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

template <class Field>
std::vector<double> field(const std::vector<Sample>& samples, Field of) {
  std::vector<double> values;
  for (const Sample& sample : samples) values.push_back(of(sample));
  return values;
}

// A server process serving `count` copies of the reply; returns its pid and sets the port
// and the descriptor whose closing stops it.
pid_t start_server(std::size_t bytes, int count, std::uint16_t* port, int* stop_write) {
  int port_pipe[2], stop_pipe[2];
  if (::pipe(port_pipe) != 0 || ::pipe(stop_pipe) != 0) die("pipe");
  pid_t child = ::fork();
  if (child < 0) die("fork");
  if (child == 0) {
    ::close(port_pipe[0]);
    ::close(stop_pipe[1]);
    auto reply = std::make_shared<const std::string>(bench::account_list_reply(bytes));
    stand_in::ServerScript script;
    for (int i = 0; i < count; ++i) script.replies.push_back(stand_in::ScriptedReply::shared(reply));
    script.watchdog = std::chrono::milliseconds(600000);
    stand_in::CliServer server(std::move(script));
    std::uint16_t bound = server.port();
    if (::write(port_pipe[1], &bound, sizeof bound) != sizeof bound) _exit(1);
    ::close(port_pipe[1]);
    server.serve(stop_pipe[0]);
    _exit(0);
  }
  ::close(port_pipe[1]);
  ::close(stop_pipe[0]);
  if (::read(port_pipe[0], port, sizeof *port) != sizeof *port) die("server port");
  ::close(port_pipe[0]);
  *stop_write = stop_pipe[1];
  return child;
}

int replies(const std::vector<int>& sizes, int repetitions, const std::string& self) {
  std::printf("%-8s %11s %11s %6s %11s %7s %13s %11s %7s %7s %9s %6s\n", "reply", "receive ms", "client ms", "ratio",
              "parsed ms", "ratio", "ms/MiB", "peak MiB", "x reply", "recv MiB", "touch ms", "ratio");
  std::mt19937 shuffle(12345);
  for (int mib : sizes) {
    const std::size_t bytes = reply_bytes(mib);
    std::uint16_t port = 0;
    int stop_write = -1;
    // One warm-up pair, then the measured ones.
    pid_t server = start_server(bytes, 2 * (repetitions + 1), &port, &stop_write);
    const std::string port_text = std::to_string(port);
    std::vector<std::string> bare_arguments = {self, "--bare-receive", port_text};
    std::vector<Sample> bare, client, touch;
    std::vector<std::string> touch_arguments;
    for (int round = 0; round <= repetitions; ++round) {
      std::vector<std::string> client_arguments = {self, "--client-receive", port_text, std::to_string(mib)};
      bool client_first = shuffle() % 2 == 0;
      Sample a = run_role(client_first ? client_arguments : bare_arguments);
      Sample b = run_role(client_first ? bare_arguments : client_arguments);
      if (round == 0) {
        // The floor for the memory the client fills: as many fresh pages touched, alone.
        const double extra = (client_first ? a : b).peak_mib - (client_first ? b : a).peak_mib;
        touch_arguments = {self, "--touch", std::to_string(static_cast<long>(extra * 1024 * 1024))};
        continue;
      }
      (client_first ? client : bare).push_back(a);
      (client_first ? bare : client).push_back(b);
      touch.push_back(run_role(touch_arguments));
    }
    ::close(stop_write);
    ::waitpid(server, nullptr, 0);
    const double receive = median(field(bare, [](const Sample& s) { return s.total_ms; }));
    const double total = median(field(client, [](const Sample& s) { return s.total_ms; }));
    const double parsed = median(field(client, [](const Sample& s) { return s.parsed_ms; }));
    const double peak = median(field(client, [](const Sample& s) { return s.peak_mib; }));
    const double bare_peak = median(field(bare, [](const Sample& s) { return s.peak_mib; }));
    const double touched = median(field(touch, [](const Sample& s) { return s.total_ms; }));
    std::printf("%4d MiB %11.1f %11.1f %6.2f %11.1f %7.2f %6.2f/%6.2f %11.1f %7.2f %7.1f %9.1f %6.2f\n", mib, receive,
                total, total / receive, parsed, parsed / receive, receive / mib, total / mib, peak, peak / mib,
                bare_peak, touched, touched / receive);
  }
  std::printf("client ms: send to reply parsed and freed; parsed ms: to the parsed value; ratios to the bare receive;\n"
              "ms/MiB: receive/client; peak: the client process's resident maximum, x reply = over the reply size;\n"
              "touch ms: a fresh process writing once to every page of as much memory as the client's peak holds\n"
              "beyond the bare receiver's (the kernel's cost of handing out those pages), and its ratio to the receive\n");
  return 0;
}

int first_parses(int repetitions, const std::string& self) {
  std::printf("%-16s %10s %12s %6s %11s %6s\n", "shape", "reader ms", "RapidJSON ms", "ratio", "simdjson ms", "ratio");
  std::mt19937 shuffle(54321);
  for (std::string shape : {"accounts", "escaped_strings", "settings"}) {
    std::map<std::string, std::vector<double>> times;
    std::vector<std::string> parsers = {"reader", "rapidjson", "simdjson"};
    for (int round = 0; round < repetitions; ++round) {
      std::shuffle(parsers.begin(), parsers.end(), shuffle);
      for (const std::string& parser : parsers) {
        times[parser].push_back(run_role({self, "--first-parse", shape, parser}).total_ms);
      }
    }
    const double reader = median(times["reader"]), rapid = median(times["rapidjson"]),
                 simd = median(times["simdjson"]);
    std::printf("%-16s %10.1f %12.1f %6.2f %11.1f %6.2f\n", shape.c_str(), reader, rapid, reader / rapid, simd,
                reader / simd);
  }
  std::printf("each the median of one parse (value freed) per fresh process;\n"
              "ratios are the reader's time over the other's\n");
  return 0;
}

std::vector<int> parse_sizes(const char* text) {
  std::vector<int> sizes;
  for (const char* p = text; *p != '\0';) {
    sizes.push_back(std::atoi(p));
    const char* comma = std::strchr(p, ',');
    if (comma == nullptr) break;
    p = comma + 1;
  }
  return sizes;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string self = argv[0];
  const std::string_view role = argc > 1 ? argv[1] : "";
  if (role == "--bare-receive" && argc == 3) return bare_receive(static_cast<std::uint16_t>(std::atoi(argv[2])));
  if (role == "--client-receive" && argc == 4) {
    return client_receive(static_cast<std::uint16_t>(std::atoi(argv[2])),
                          bench::account_list_entries(reply_bytes(std::atoi(argv[3]))));
  }
  if (role == "--first-parse" && argc == 4) return first_parse(argv[2], argv[3]);
  if (role == "--touch" && argc == 3) return touch_pages(std::strtoull(argv[2], nullptr, 10));

  std::vector<int> sizes = {10, 100, 500};
  int repetitions = 5;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string_view option = argv[i];
    if (option == "--mib") sizes = parse_sizes(argv[i + 1]);
    if (option == "--repetitions") repetitions = std::max(1, std::atoi(argv[i + 1]));
  }
  ::signal(SIGPIPE, SIG_IGN);
  if (role == "replies") return replies(sizes, repetitions, self);
  if (role == "first-parse") return first_parses(repetitions, self);
  std::fprintf(stderr, "usage: fresh_process_bench replies|first-parse [--mib 10,100,500] [--repetitions N]\n");
  return 2;
}
