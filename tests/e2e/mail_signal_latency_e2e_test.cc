// A termination while a large text mailbox is sliced or many stubs are filled: the program
// serves it between messages, so the run ends within the framework's termination time and
// does not first finish work whose cost goes by messages rather than by bytes.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "mail_fixture.h"

namespace ks::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Many small messages in far fewer bytes than a scan reads between two of its byte-counted
// signal checks: only the number of messages can serve a termination during these scans.
constexpr int kMessages = 20000;

// What the framework's interrupt handler takes by itself (five passes over the descendants,
// a second each), and a generous allowance beyond it for the clean-up of what the run had
// made and for a loaded machine. A termination that waits for the work is caught by the
// work's traces (the slicing's count line, the last stub filled); the bound catches a run
// that lingers after it was cut short.
constexpr auto kTerminationTime = 5s;
constexpr auto kAllowance = 5s;

std::string stub_name(int message) { return std::to_string(message) + "|T|INBOX.mbox.kscp"; }

// True when an entry below `root` has a name that begins with `prefix` or ends with `suffix`.
bool holds_entry(const fs::path& root, const std::string& prefix, const std::string& suffix) {
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    if ((!prefix.empty() && name.starts_with(prefix)) || (!suffix.empty() && name.ends_with(suffix))) return true;
  }
  return false;
}

bool filled(const fs::path& stub) {
  std::error_code missing;
  const auto size = fs::file_size(stub, missing);
  return !missing && size > 0;
}

class MailSignalLatencyTest : public MailTest {
 protected:
  MailSignalLatencyTest() {
    account_ = add_account("d1", "u");
    std::string mailbox;
    for (int i = 0; i < kMessages; ++i) mailbox += "From <a@b>(_-" + std::to_string(i) + ") T\nx\n";
    write_file(account_ / "INBOX.mbox", mailbox);
    start_server();
  }

  // Sends SIGTERM to `program` and waits for its end; `latency` gets the time in between.
  static RunResult terminate(RunningProgram& program, Clock::duration* latency) {
    const Clock::time_point sent = Clock::now();
    program.send_signal(SIGTERM);
    RunResult result = program.wait(120s);
    *latency = Clock::now() - sent;
    return result;
  }

  fs::path account_;
};

TEST_F(MailSignalLatencyTest, TerminationDuringSlicingIsServedBeforeTheLastStub) {
  ASSERT_LT(fs::file_size(account_ / "INBOX.mbox"), 8u << 20);
  RunningProgram program(request(backup_args("d1/u.macnt", {"-e", "file_slicing:t"})));
  ASSERT_TRUE(wait_until([&] { return fs::exists(account_ / stub_name(0)); }, 60s));
  Clock::duration latency{};
  const RunResult result = terminate(program, &latency);
  EXPECT_EQ(result.status, 17) << result.err;
  EXPECT_EQ(result.err.find("INFO: Stub files written"), std::string::npos)
      << "the slicing ran to its end before the termination was served\n" << result.err;
  EXPECT_FALSE(holds_entry(account_, "", ".kscp")) << "no stub left in the live account";
  EXPECT_LT(latency, kTerminationTime + kAllowance) << result.err;
}

TEST_F(MailSignalLatencyTest, TerminationDuringAFillIsServedBeforeTheLastStub) {
  const RunResult backup = run(request(backup_args("d1/u.macnt", {"-e", "file_slicing:t"})), 180s);
  ASSERT_EQ(backup.status, 0) << backup.err;
  const std::string settings = "user_mailbox_path:" + module_setting(backup, "user_mailbox_path") +
                               ",user_inboxes:" + module_setting(backup, "user_inboxes");
  const fs::path list = dir_.path() / "granular.list";
  std::string chosen;
  for (int i = 0; i < kMessages; ++i) chosen += "u.macnt/" + stub_name(i) + "\n";
  write_file(list, chosen);
  const fs::path target = dir_.path() / "restored";
  fs::create_directory(target);

  RunningProgram program(request(restore_args(target.string(), {"-f", list.string(), "-e",
                                                                settings + ",without_deployment_restore:no"})));
  const fs::path stubs = target / "u.macnt";
  ASSERT_TRUE(wait_until([&] { return filled(stubs / stub_name(0)); }, 120s));
  Clock::duration latency{};
  const RunResult result = terminate(program, &latency);
  EXPECT_EQ(result.status, 17) << result.err;
  EXPECT_FALSE(filled(stubs / stub_name(kMessages - 1)))
      << "the fill ran to its end before the termination was served\n" << result.err;
  EXPECT_FALSE(holds_entry(target, ".", "")) << "no temporary file left";
  EXPECT_LT(latency, kTerminationTime + kAllowance) << result.err;

  // The WARNING counts what the files show, says where the empty ones are and how to fill them.
  int filled_now = 0;
  int empty_now = 0;
  for (int i = 0; i < kMessages; ++i) {
    if (filled(stubs / stub_name(i))) {
      ++filled_now;
    } else if (fs::exists(stubs / stub_name(i))) {
      ++empty_now;
    }
  }
  EXPECT_EQ(filled_now + empty_now, kMessages);
  EXPECT_NE(result.err.find("WARNING: The filling of the email stubs was cut short: " + std::to_string(filled_now) +
                            " of the " + std::to_string(kMessages) + " chosen stubs were filled, " +
                            std::to_string(empty_now) + " stay empty below '" + target.string() +
                            "'; the same restore run again fills them (this run added 1 data file line to the "
                            "granular list '" + list.string() +
                            "' ('u.macnt/INBOX.mbox'): take it out first, or the data file it names stays after that restore)\n"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(result.err.find("the deployment did not run"), std::string::npos) << result.err;
}

// In place the stubs left empty are in the live mailbox, and the WARNING says so.
TEST_F(MailSignalLatencyTest, TerminationDuringAFillInPlaceCountsTheStubsLeftInTheLiveMailbox) {
  const RunResult backup = run(request(backup_args("d1/u.macnt", {"-e", "file_slicing:t"})), 180s);
  ASSERT_EQ(backup.status, 0) << backup.err;
  const std::string settings = "user_mailbox_path:" + module_setting(backup, "user_mailbox_path") +
                               ",user_inboxes:" + module_setting(backup, "user_inboxes");
  const fs::path list = dir_.path() / "granular.list";
  std::string chosen;
  for (int i = 0; i < kMessages; ++i) chosen += "u.macnt/" + stub_name(i) + "\n";
  write_file(list, chosen);
  const fs::path live = account_.parent_path();

  RunningProgram program(request(restore_args(live.string(), {"-f", list.string(), "-e",
                                                              settings + ",without_deployment_restore:no"})));
  ASSERT_TRUE(wait_until([&] { return filled(account_ / stub_name(0)); }, 120s));
  Clock::duration latency{};
  const RunResult result = terminate(program, &latency);
  EXPECT_EQ(result.status, 17) << result.err;
  int filled_now = 0;
  for (int i = 0; i < kMessages; ++i) filled_now += filled(account_ / stub_name(i)) ? 1 : 0;
  EXPECT_LT(filled_now, kMessages) << result.err;
  EXPECT_NE(result.err.find("WARNING: The filling of the email stubs was cut short: " + std::to_string(filled_now) +
                            " of the " + std::to_string(kMessages) + " chosen stubs were filled, " +
                            std::to_string(kMessages - filled_now) + " stay empty in the live mailbox below '" +
                            live.string() + "'; the same restore run again fills them"),
            std::string::npos)
      << result.err;
}

}  // namespace
}  // namespace ks::e2e
