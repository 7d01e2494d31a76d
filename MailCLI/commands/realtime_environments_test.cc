// The real-time application environment commands: their lines and refusals.
#include "MailCLI/command_table_test_support.h"
#include "MailCLI/errors.h"

namespace mailcli {
namespace {

using command_table::CommandRow;
using command_table::CommandTableTest;
using command_table::RefusalRow;

// Each row pairs a label, a call on the Server and the one line that call is expected to send. The
// domain forms put the domain first and any national subset or file name after a FILE keyword, so
// "d1" with "german" becomes "CREATEDOMAINPBX d1 FILE german", and with no subset only the domain
// follows.
TEST_F(CommandTableTest, DomainEnvironmentCommandsSendTheirLines) {
  // The empty-subset row expects " FILE " and its trailing blank to stay when the subset is "", so
  // an empty string counts as a given value, not as an absent one. Removing a domain file reuses
  // the STOREDOMAINPBXFILE keyword, with DELETE where the DATA clause would be.
  expect_lines({
      {"create_domain_PBX, the environment", [](Server& s) { return s.create_domain_PBX("d1"); },
       "CREATEDOMAINPBX d1"},
      {"create_domain_PBX, a national subset", [](Server& s) { return s.create_domain_PBX("d1", "german"); },
       "CREATEDOMAINPBX d1 FILE german"},
      {"create_domain_PBX, empty subset", [](Server& s) { return s.create_domain_PBX("d1", ""); },
       "CREATEDOMAINPBX d1 FILE "},
      {"delete_domain_PBX", [](Server& s) { return s.delete_domain_PBX("d1", "german"); },
       "DELETEDOMAINPBX d1 FILE german"},
      {"list_domain_PBX_files", [](Server& s) { return s.list_domain_PBX_files("d1"); },
       "LISTDOMAINPBXFILES d1"},
      {"list_domain_PBX_files, a national subset",
       [](Server& s) { return s.list_domain_PBX_files("d1", "german"); },
       "LISTDOMAINPBXFILES d1 FILE german"},
      {"read_domain_PBX_file", [](Server& s) { return s.read_domain_PBX_file("d1", "german/menu.wav"); },
       "READDOMAINPBXFILE d1 FILE german/menu.wav"},
      {"store_domain_PBX_file",
       [](Server& s) { return s.store_domain_PBX_file("d1", "main.sppr", "[ZW50cnkgTWFpbjs=]"); },
       "STOREDOMAINPBXFILE d1 FILE main.sppr DATA [ZW50cnkgTWFpbjs=]"},
      {"delete_domain_PBX_file, no DATA clause",
       [](Server& s) { return s.delete_domain_PBX_file("d1", "main.sppr"); },
       "STOREDOMAINPBXFILE d1 FILE main.sppr DELETE"},
  });
}

// Server, cluster and stock forms name no domain and write no FILE keyword, so the subset or file
// name follows the keyword after its blank, as in "LISTSERVERPBXFILES german". Leaving the subset
// out gives the bare keyword with no trailing blank, while "" keeps the blank.
TEST_F(CommandTableTest, ServerClusterAndStockEnvironmentCommandsSendTheirLines) {
  // The store rows expect the content after " DATA " exactly as given. A string, an empty string
  // (which leaves "DATA " with its blank) and a Value built from the same bracketed string all
  // give the same text, so the Value row is expected to come out without added quotes. Deleting a
  // server or cluster file, like a domain file, reuses the store keyword with DELETE.
  expect_lines({
      {"create_server_PBX", [](Server& s) { return s.create_server_PBX("german"); },
       "CREATESERVERPBX german"},
      {"delete_server_PBX", [](Server& s) { return s.delete_server_PBX("german"); },
       "DELETESERVERPBX german"},
      {"list_server_PBX_files, no subset", [](Server& s) { return s.list_server_PBX_files(); },
       "LISTSERVERPBXFILES"},
      {"list_server_PBX_files, a subset", [](Server& s) { return s.list_server_PBX_files("german"); },
       "LISTSERVERPBXFILES german"},
      {"list_server_PBX_files, empty subset", [](Server& s) { return s.list_server_PBX_files(""); },
       "LISTSERVERPBXFILES "},
      {"read_server_PBX_file", [](Server& s) { return s.read_server_PBX_file("main.sppr"); },
       "READSERVERPBXFILE main.sppr"},
      {"store_server_PBX_file", [](Server& s) { return s.store_server_PBX_file("main.sppr", "[AA==]"); },
       "STORESERVERPBXFILE main.sppr DATA [AA==]"},
      {"store_server_PBX_file, empty content",
       [](Server& s) { return s.store_server_PBX_file("main.sppr", ""); },
       "STORESERVERPBXFILE main.sppr DATA "},
      {"store_server_PBX_file, a data block read back as a value",
       [](Server& s) { return s.store_server_PBX_file("main.sppr", Value("[AA==]")); },
       "STORESERVERPBXFILE main.sppr DATA [AA==]"},
      {"delete_server_PBX_file", [](Server& s) { return s.delete_server_PBX_file("main.sppr"); },
       "STORESERVERPBXFILE main.sppr DELETE"},
      {"create_cluster_PBX", [](Server& s) { return s.create_cluster_PBX("german"); },
       "CREATECLUSTERPBX german"},
      {"delete_cluster_PBX", [](Server& s) { return s.delete_cluster_PBX("german"); },
       "DELETECLUSTERPBX german"},
      {"list_cluster_PBX_files, no subset", [](Server& s) { return s.list_cluster_PBX_files(); },
       "LISTCLUSTERPBXFILES"},
      {"list_cluster_PBX_files, a subset", [](Server& s) { return s.list_cluster_PBX_files("german"); },
       "LISTCLUSTERPBXFILES german"},
      {"read_cluster_PBX_file", [](Server& s) { return s.read_cluster_PBX_file("main.sppr"); },
       "READCLUSTERPBXFILE main.sppr"},
      {"store_cluster_PBX_file", [](Server& s) { return s.store_cluster_PBX_file("main.sppr", "[AA==]"); },
       "STORECLUSTERPBXFILE main.sppr DATA [AA==]"},
      {"delete_cluster_PBX_file", [](Server& s) { return s.delete_cluster_PBX_file("main.sppr"); },
       "STORECLUSTERPBXFILE main.sppr DELETE"},
      {"list_stock_PBX_files, no subset", [](Server& s) { return s.list_stock_PBX_files(); },
       "LISTSTOCKPBXFILES"},
      {"list_stock_PBX_files, a subset", [](Server& s) { return s.list_stock_PBX_files("german"); },
       "LISTSTOCKPBXFILES german"},
      {"read_stock_PBX_file", [](Server& s) { return s.read_stock_PBX_file("german/menu.wav"); },
       "READSTOCKPBXFILE german/menu.wav"},
  });
}

// Each refusal row names the exception type the call must raise, and its last field gives an
// expected message, left empty here so only the type is checked. The test name holds that these
// calls are refused before any line goes out.
TEST_F(CommandTableTest, EnvironmentCommandsRefuseBeforeSending) {
  // A bad character in any text argument is expected as ValueError, while a content value the
  // writer cannot write, such as an empty XmlElement, is expected as TypeError. The rows spread
  // the CR and LF over different arguments, content and subset, of different environment levels.
  expect_refusals({
      {"LF in the raw file content",
       [](Server& s) {
         // The text after the LF here is itself a whole command line, so sending this content
         // unrefused would send two commands; the row expects it refused as a whole.
         return s.store_domain_PBX_file("d1", "main.sppr", "[AA==]\nDELETEDOMAINPBX d1 FILE x");
       },
       typeid(ValueError), std::nullopt},
      {"a content value the writer refuses",
       [](Server& s) { return s.store_server_PBX_file("main.sppr", Value(XmlElement{})); }, typeid(TypeError),
       std::nullopt},
      {"CR in a national subset", [](Server& s) { return s.list_cluster_PBX_files("german\r"); },
       typeid(ValueError), std::nullopt},
  });
}

}  // namespace
}  // namespace mailcli
