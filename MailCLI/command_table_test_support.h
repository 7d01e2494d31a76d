// Test support for the command methods: a fixture connected to the stand-in server and two
// table runners. A command row checks the exact line a method sends and that the method
// returns the reply scripted for that row alone, untouched; a refusal row checks that a call
// throws the expected error, sends nothing and leaves the connection usable.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "MailCLI/server.h"
#include "tools/cli_server.h"

namespace mailcli::command_table {

// One call and the line the stand-in must receive, without its LF:
//   {"create_domain with every piece",
//    [](Server& s) { return s.create_domain("d1", true, "s1", Value(Dict{})); },
//    "CREATEDOMAIN d1 SHARED PATH s1 {}"}
struct CommandRow {
  std::string label;
  std::function<CLIResponse(Server&)> call;
  std::string line;
};

// One call refused before anything is sent, with the exact error type and, when not null,
// the whole message:
//   {"create_account with a type in lower case",
//    [](Server& s) { return s.create_account("u1", "multimailbox"); },
//    typeid(ValueError), "Value is out of list"}
struct RefusalRow {
  std::string label;
  std::function<CLIResponse(Server&)> call;
  std::type_index error;
  std::optional<std::string> message;
};

// Each test starts with a fresh stand-in server and a `Server` logged in to it.
class CommandTableTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs each row: scripts a reply unique to the row (its own marker, header alternating
  // "200" and "201"), calls the method once and expects exactly one received line, equal to
  // the row's, and a returned record equal to the scripted one.
  void expect_lines(const std::vector<CommandRow>& rows);
  // Runs each row: expects the error, no received line, then sends one more command on the
  // same connection and expects its reply.
  void expect_refusals(const std::vector<RefusalRow>& rows);

  Server& server() { return *connection_; }
  // For tests that script a reply of their own.
  stand_in::CliServer& stand_in_server() { return *stand_in_; }

 private:
  // Sends one command whose scripted reply must come back: the connection still works and
  // no reply was left behind.
  void expect_usable(const std::string& label);
  // Scripts the next marker reply; returns the record the client must make of it.
  CLIResponse push_marker();

  std::unique_ptr<stand_in::CliServer> stand_in_;
  std::unique_ptr<Server> connection_;
  int marker_ = 0;
};

}  // namespace mailcli::command_table
