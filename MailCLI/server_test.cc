// The command set against the stand-in server: the exact lines the lookups send, what they
// return, and the guard that keeps line breaks out of command lines.
#include "MailCLI/server.h"

#include <gtest/gtest.h>

#include <functional>

#include "tools/cli_server.h"

namespace mailcli {
namespace {

using stand_in::CliServer;
using stand_in::LookupFixture;
using stand_in::ScriptedReply;
using stand_in::ServerScript;

constexpr std::string_view kFixture = R"(# two domains, the first is the administrator's own
domain d1 Domains/d1
account d1 u1 macnt u1.macnt
account d1 u2 mdir u2.mdir
domain d2 Domains/d2
)";

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerScript script;
    std::string error;
    script.fixture = LookupFixture::parse(kFixture, &error);
    // If the fixture fails to parse, SetUp stops here with the parser's error, and no server is
    // started.
    ASSERT_TRUE(script.fixture) << error;
    server_ = std::make_unique<CliServer>(std::move(script));
    // The server must be started before its port is read on the next line.
    server_->start();
    connection_ = std::make_unique<Server>("127.0.0.1", server_->port());
    // Every test begins with a connected, logged-in Server, so each test sees only the lines its
    // own calls send.
    connection_->connect();
    connection_->login("admin", "pw");
  }

  // Lines received after the login exchange.
  std::vector<std::string> command_lines() const {
    std::vector<std::string> lines = server_->received_lines();
    // The first three received lines are taken to be the login exchange and are skipped.
    return {lines.begin() + 3, lines.end()};
  }

  std::unique_ptr<CliServer> server_;
  std::unique_ptr<Server> connection_;
};

// A Server built from a host alone gets port 106 and no socket. A lookup made before connect
// throws AttributeError.
TEST(ServerFrame, ConstructionOpensNothing) {
  Server server("mail.example");
  EXPECT_EQ(server.host(), "mail.example");
  EXPECT_EQ(server.port(), 106);
  EXPECT_FALSE(server.has_socket());
  EXPECT_THROW(server.list_domains(), AttributeError);
}

TEST_F(ServerTest, EachMethodSendsItsExactLine) {
  struct Row {
    const char* label;
    std::function<void(Server&)> call;
    std::string line;
  };
  // This swallows CommandFailedError, so rows whose argument the server refuses (the empty text,
  // the integer 5) still check the line that was sent.
  auto tolerate_refusal = [](const std::function<void()>& call) {
    try {
      call();
    } catch (const CommandFailedError&) {
    }
  };
  const Row rows[] = {
      {"list_domains", [](Server& s) { s.list_domains(); }, "LISTDOMAINS"},
      {"list_accounts without a domain", [](Server& s) { s.list_accounts(); }, "LISTACCOUNTS"},
      {"list_accounts with d1", [](Server& s) { s.list_accounts("d1"); }, "LISTACCOUNTS d1"},
      {"list_accounts with the empty text",
       [&](Server& s) { tolerate_refusal([&] { s.list_accounts(""); }); }, "LISTACCOUNTS "},
      {"get_domain_location without a domain", [](Server& s) { s.get_domain_location(); },
       "GETDOMAINLOCATION"},
      {"get_domain_location with d1", [](Server& s) { s.get_domain_location("d1"); },
       "GETDOMAINLOCATION d1"},
      {"get_account_location with u1@d1", [](Server& s) { s.get_account_location("u1@d1"); },
       "GETACCOUNTLOCATION u1@d1"},
      {"get_account_location with the empty text",
       [&](Server& s) { tolerate_refusal([&] { s.get_account_location(""); }); }, "GETACCOUNTLOCATION "},
      {"execute_command with a text", [](Server& s) { s.execute_command("GETDOMAINLOCATION"); },
       "GETDOMAINLOCATION"},
      {"execute_command with an integer",
       [&](Server& s) { tolerate_refusal([&] { s.execute_command(5); }); }, "5"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // Comparing the count before and after each call proves that each call sends exactly one line.
    // For example, list_accounts("") must send "LISTACCOUNTS " with a trailing space, not the bare
    // "LISTACCOUNTS" sent with no argument.
    std::size_t before = server_->received_lines().size();
    row.call(*connection_);
    std::vector<std::string> lines = server_->received_lines();
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_EQ(lines.back(), row.line);
  }
}

TEST_F(ServerTest, LookupsReturnTheReplyRecords) {
  // The body is the fixture's domains in their listed order.
  EXPECT_EQ(connection_->list_domains().body, Value(List{"d1", "d2"}));

  CLIResponse accounts = connection_->list_accounts("d1");
  EXPECT_EQ(accounts.header, "200");
  // The account list comes back as a dictionary of account name to the kind given in the fixture.
  EXPECT_EQ(dump(accounts.body), R"({"u1": "macnt", "u2": "mdir"})");
  EXPECT_EQ(connection_->get_domain_location("d2").body, Value("Domains/d2"));
  EXPECT_EQ(connection_->get_account_location("u2@d1").body, Value("u2.mdir"));

  // An account missing from the fixture is refused. The exception text renders the reply's header
  // 513 and its body.
  try {
    connection_->get_account_location("nobody@d1");
    ADD_FAILURE() << "no refusal";
  } catch (const CommandFailedError& e) {
    EXPECT_STREQ(e.what(), "{'header': '513', 'body': 'Unknown user account'}");
  }
  // A pushed raw reply answers the next command in place of the fixture, so the header read is 201
  // instead of 200.
  server_->push_reply(ScriptedReply::raw("201 {u9=macnt;}\r\n"));
  EXPECT_EQ(connection_->list_accounts().header, "201");
}

TEST_F(ServerTest, LineBreaksInArgumentsAreRefusedBeforeAnythingIsSent) {
  struct Row {
    const char* label;
    std::function<void(Server&)> call;
  };
  const Row rows[] = {
      {"LF in a domain", [](Server& s) { s.list_accounts("d1\nQUIT"); }},
      {"CR in a domain", [](Server& s) { s.get_domain_location("d1\r"); }},
      {"NUL in an account", [](Server& s) { s.get_account_location(std::string("u1\0x", 4)); }},
      {"LF at the end of a payload", [](Server& s) { s.execute_command("LISTDOMAINS\n"); }},
      {"second command in a payload", [](Server& s) { s.execute_command("LISTDOMAINS\nDELETEDOMAIN d1"); }},
      {"raw line with an inner LF", [](Server& s) { s._operate("A\nB\n"); }},
      {"raw line with a CR", [](Server& s) { s._operate("A\r\n"); }},
      {"raw line without its LF", [](Server& s) { s._operate("LISTDOMAINS"); }},
      {"user name with LF", [](Server& s) { s.login("admin\nPASS x", "pw"); }},
      {"password with CR", [](Server& s) { s.login("admin", "pw\rQUIT"); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::size_t before = server_->received_lines().size();
    // Each call must throw ValueError for a CR, LF or NUL in an argument, or for a raw line that
    // is not exactly one LF-ended line. The message must not repeat the text after the break, here
    // QUIT.
    try {
      row.call(*connection_);
      ADD_FAILURE() << "not refused";
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()).find("QUIT"), std::string::npos) << "the text leaks: " << e.what();
    }
    // Nothing reaches the server for a refused call, so the count of received lines is unchanged.
    EXPECT_EQ(server_->received_lines().size(), before);
  }
  // The connection is untouched.
  EXPECT_EQ(connection_->list_domains().header, "200");
}

}  // namespace
}  // namespace mailcli
