// The command-table runners against the stand-in server.
#include "MailCLI/command_table_test_support.h"

#include <exception>
#include <typeinfo>

namespace mailcli::command_table {

using stand_in::CliServer;
using stand_in::ScriptedReply;
using stand_in::ServerScript;

void CommandTableTest::SetUp() {
  // The script starts with no replies; expect_lines and expect_usable push one reply just before
  // each call that needs one.
  stand_in_ = std::make_unique<CliServer>(ServerScript{});
  stand_in_->start();
  connection_ = std::make_unique<Server>("127.0.0.1", stand_in_->port());
  connection_->connect();
  connection_->login("admin", "pw");
}

void CommandTableTest::TearDown() {
  // Both pointers are checked because SetUp may stop before creating them, and disconnect is only
  // called while a socket is held.
  if (connection_ && connection_->has_socket()) connection_->disconnect();
  if (stand_in_) stand_in_->stop();
}

CLIResponse CommandTableTest::push_marker() {
  ++marker_;
  // The header follows the marker's parity: marker 1 gives "201" and marker 2 gives "200", so
  // neighbouring replies differ in both header and marker.
  std::string header = marker_ % 2 == 0 ? "200" : "201";
  // For marker 3 the reply is "201 {marker=#3;}" plus CRLF, and the returned record is header
  // "201" with a dictionary whose marker is 3.
  stand_in_->push_reply(ScriptedReply::raw(header + " {marker=#" + std::to_string(marker_) + ";}\r\n"));
  return CLIResponse{header, Value(Dict{{"marker", marker_}})};
}

void CommandTableTest::expect_lines(const std::vector<CommandRow>& rows) {
  for (const CommandRow& row : rows) {
    SCOPED_TRACE(row.label);
    // Counting the lines first separates this row's received lines from those of earlier rows.
    std::size_t before = stand_in_->received_lines().size();
    // The reply is scripted before the call because the call reads its reply at once.
    CLIResponse expected = push_marker();
    try {
      CLIResponse response = row.call(*connection_);
      EXPECT_EQ(response.header, expected.header);
      EXPECT_EQ(dump(response.body), dump(expected.body));
    } catch (const std::exception& e) {
      ADD_FAILURE() << "threw: " << e.what();
    }
    std::vector<std::string> lines = stand_in_->received_lines();
    // A call that sent nothing also left the pushed reply unread; the next row would otherwise
    // read this row's marker and fail too.
    if (lines.size() == before) {
      ADD_FAILURE() << "nothing sent";
      // Use up the reply scripted for this row so the next row gets its own.
      try {
        // Any error from the drain is swallowed, since the failure is already reported.
        connection_->_operate("DRAIN\n");
      } catch (const std::exception&) {
      }
      continue;
    }
    // A second line means the call read a reply not scripted for it, so only the first line is
    // compared with the row.
    EXPECT_EQ(lines.size(), before + 1) << "more than one line sent";
    EXPECT_EQ(lines[before], row.line);
  }
}

void CommandTableTest::expect_refusals(const std::vector<RefusalRow>& rows) {
  for (const RefusalRow& row : rows) {
    SCOPED_TRACE(row.label);
    // Nothing is pushed here: a refused call must read no reply.
    std::size_t before = stand_in_->received_lines().size();
    try {
      row.call(*connection_);
      ADD_FAILURE() << "not refused";
    } catch (const std::exception& e) {
      // Comparing type_index of the dynamic type means a subclass of the expected error does not
      // match.
      EXPECT_EQ(std::type_index(typeid(e)), row.error) << "threw " << typeid(e).name() << ": " << e.what();
      if (row.message) {
        EXPECT_EQ(std::string(e.what()), *row.message);
      }
    }
    EXPECT_EQ(stand_in_->received_lines().size(), before) << "a line was sent";
    expect_usable(row.label);
  }
}

void CommandTableTest::expect_usable(const std::string& label) {
  std::size_t before = stand_in_->received_lines().size();
  CLIResponse expected = push_marker();
  try {
    CLIResponse response = connection_->execute_command("NOOP");
    EXPECT_EQ(response.header, expected.header) << label << ": connection not usable after the refusal";
    EXPECT_EQ(dump(response.body), dump(expected.body)) << label << ": connection not usable after the refusal";
  } catch (const std::exception& e) {
    ADD_FAILURE() << label << ": connection not usable after the refusal: " << e.what();
  }
  std::vector<std::string> lines = stand_in_->received_lines();
  // ASSERT leaves the helper on a mismatch, so lines.back() below is read only when exactly one
  // new line arrived.
  ASSERT_EQ(lines.size(), before + 1);
  EXPECT_EQ(lines.back(), "NOOP");
}

}  // namespace mailcli::command_table
