// The stand-in administration server as a program, for whole-program tests: it serves until
// SIGTERM or SIGINT and tells the test its ephemeral port through a file.
//
//   cli_server --port-file PATH [--fixture PATH] [--log PATH] [--pass-codes C1,C2,...]
//              [--watchdog-ms N]
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "tools/cli_server.h"

namespace {

int usage(const char* why) {
  std::fprintf(stderr,
               "cli_server: %s\nusage: cli_server --port-file PATH [--fixture PATH] [--log PATH] "
               "[--pass-codes C1,C2,...] [--watchdog-ms N]\n",
               why);
  return 2;
}

std::vector<std::string> split_commas(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t pos = 0;
  for (;;) {
    std::size_t comma = text.find(',', pos);
    parts.emplace_back(text.substr(pos, comma - pos));
    if (comma == std::string_view::npos) return parts;
    pos = comma + 1;
  }
}

// Writes the port under a temporary name first, so a reader never sees a half-written file.
bool write_port_file(const std::string& path, std::uint16_t port) {
  std::string partial = path + ".partial";
  {
    std::ofstream out(partial);
    out << port << '\n';
    if (!out) return false;
  }
  return std::rename(partial.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  stand_in::ServerScript script;
  std::string port_file;
  std::string log_path;
  for (int i = 1; i < argc; ++i) {
    std::string_view option = argv[i];
    if (i + 1 >= argc) return usage("missing value after an option");
    std::string value = argv[++i];
    if (option == "--port-file") {
      port_file = value;
    } else if (option == "--log") {
      log_path = value;
    } else if (option == "--fixture") {
      std::string error;
      script.fixture = stand_in::LookupFixture::load(value, &error);
      if (!script.fixture) return usage(error.c_str());
    } else if (option == "--pass-codes") {
      script.pass_codes = split_commas(value);
    } else if (option == "--watchdog-ms") {
      script.watchdog = std::chrono::milliseconds(std::atol(value.c_str()));
    } else {
      return usage("unknown option");
    }
  }
  if (port_file.empty()) return usage("--port-file is required");

  // The stop signals are read from a descriptor, so the serve loop ends cleanly between replies.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  sigprocmask(SIG_BLOCK, &stop_signals, nullptr);
  int stop_fd = signalfd(-1, &stop_signals, SFD_CLOEXEC);
  if (stop_fd < 0) return usage("signalfd failed");

  stand_in::CliServer server(std::move(script), log_path);
  if (!write_port_file(port_file, server.port())) return usage("cannot write the port file");
  server.serve(stop_fd);
  return 0;
}
