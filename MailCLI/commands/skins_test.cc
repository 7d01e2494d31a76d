// The skin commands: their lines and refusals.
#include "MailCLI/command_table_test_support.h"
#include "MailCLI/errors.h"

namespace mailcli {
namespace {

using command_table::CommandRow;
using command_table::CommandTableTest;
using command_table::RefusalRow;

// Each domain skin command is tested without and with a domain. With a domain, the clause has two
// blanks after SKIN for every command except listing skin files, which has one, and listing skins,
// which has no SKIN clause at all.
TEST_F(CommandTableTest, DomainSkinCommandsSendTheirLines) {
  // The empty-domain rows expect an empty string to count as a given domain: list_domain_skins("")
  // gives "LISTDOMAINSKINS " and create_domain_skin("Blue", "") gives two blanks before SKIN and
  // two after. Removal rows expect the store keyword with DELETE and no DATA clause, so a change
  // to skin_file_line shows up in both the store and the remove rows.
  expect_lines({
      {"list_domain_skins, no domain", [](Server& s) { return s.list_domain_skins(); }, "LISTDOMAINSKINS"},
      {"list_domain_skins, domain", [](Server& s) { return s.list_domain_skins("d1"); },
       "LISTDOMAINSKINS d1"},
      {"list_domain_skins, empty domain", [](Server& s) { return s.list_domain_skins(""); },
       "LISTDOMAINSKINS "},
      {"create_domain_skin, no domain", [](Server& s) { return s.create_domain_skin("Blue"); },
       "CREATEDOMAINSKIN Blue"},
      {"create_domain_skin, domain and two blanks after SKIN",
       [](Server& s) { return s.create_domain_skin("Blue", "d1"); }, "CREATEDOMAINSKIN d1 SKIN  Blue"},
      {"create_domain_skin, empty domain", [](Server& s) { return s.create_domain_skin("Blue", ""); },
       "CREATEDOMAINSKIN  SKIN  Blue"},
      {"rename_domain_skin, no domain", [](Server& s) { return s.rename_domain_skin("Blue", "Green"); },
       "RENAMEDOMAINSKIN Blue INTO Green"},
      {"rename_domain_skin, domain", [](Server& s) { return s.rename_domain_skin("Blue", "Green", "d1"); },
       "RENAMEDOMAINSKIN d1 SKIN  Blue INTO Green"},
      {"delete_domain_skin, no domain", [](Server& s) { return s.delete_domain_skin("Blue"); },
       "DELETEDOMAINSKIN Blue"},
      {"delete_domain_skin, domain", [](Server& s) { return s.delete_domain_skin("Blue", "d1"); },
       "DELETEDOMAINSKIN d1 SKIN  Blue"},
      {"list_domain_skin_files, no domain", [](Server& s) { return s.list_domain_skin_files("Blue"); },
       "LISTDOMAINSKINFILES Blue"},
      {"list_domain_skin_files, domain and one blank after SKIN",
       [](Server& s) { return s.list_domain_skin_files("Blue", "d1"); }, "LISTDOMAINSKINFILES d1 SKIN Blue"},
      {"read_domain_skin_file, no domain",
       [](Server& s) { return s.read_domain_skin_file("Blue", "logo.gif"); },
       "READDOMAINSKINFILE Blue FILE logo.gif"},
      {"read_domain_skin_file, domain",
       [](Server& s) { return s.read_domain_skin_file("Blue", "logo.gif", "d1"); },
       "READDOMAINSKINFILE d1 SKIN  Blue FILE logo.gif"},
      {"store_domain_skin_file, no domain",
       [](Server& s) { return s.store_domain_skin_file("Blue", "logo.gif", "[R0lGOD]"); },
       "STOREDOMAINSKINFILE Blue FILE logo.gif DATA [R0lGOD]"},
      {"store_domain_skin_file, domain",
       [](Server& s) { return s.store_domain_skin_file("Blue", "logo.gif", "[R0lGOD]", "d1"); },
       "STOREDOMAINSKINFILE d1 SKIN  Blue FILE logo.gif DATA [R0lGOD]"},
      {"remove_domain_skin_file, no domain",
       [](Server& s) { return s.remove_domain_skin_file("Blue", "logo.gif"); },
       "STOREDOMAINSKINFILE Blue FILE logo.gif DELETE"},
      {"remove_domain_skin_file, domain",
       [](Server& s) { return s.remove_domain_skin_file("Blue", "logo.gif", "d1"); },
       "STOREDOMAINSKINFILE d1 SKIN  Blue FILE logo.gif DELETE"},
  });
}

// The server, cluster and stock rows never write a domain clause, so each line is keyword, skin
// name and, for file commands, " FILE " and the file name, followed by the DATA or DELETE clause
// where there is one.
TEST_F(CommandTableTest, ServerClusterAndStockSkinCommandsSendTheirLines) {
  // The empty-name row expects the keyword's trailing blank to stay, giving "CREATESERVERSKIN ".
  // The number row passes the int 12 as content and expects its text form "12" after DATA,
  // unquoted, while the bracketed string rows expect the content byte for byte.
  expect_lines({
      {"list_server_skins", [](Server& s) { return s.list_server_skins(); }, "LISTSERVERSKINS"},
      {"create_server_skin", [](Server& s) { return s.create_server_skin("Blue"); }, "CREATESERVERSKIN Blue"},
      {"create_server_skin, empty name keeps the blank", [](Server& s) { return s.create_server_skin(""); },
       "CREATESERVERSKIN "},
      {"rename_server_skin", [](Server& s) { return s.rename_server_skin("Blue", "Green"); },
       "RENAMESERVERSKIN Blue INTO Green"},
      {"delete_server_skin", [](Server& s) { return s.delete_server_skin("Blue"); }, "DELETESERVERSKIN Blue"},
      {"list_server_skin_files", [](Server& s) { return s.list_server_skin_files("Blue"); },
       "LISTSERVERSKINFILES Blue"},
      {"read_server_skin_file", [](Server& s) { return s.read_server_skin_file("Blue", "logo.gif"); },
       "READSERVERSKINFILE Blue FILE logo.gif"},
      {"store_server_skin_file, content as given",
       [](Server& s) { return s.store_server_skin_file("Blue", "logo.gif", "[R0lGOD]"); },
       "STORESERVERSKINFILE Blue FILE logo.gif DATA [R0lGOD]"},
      {"store_server_skin_file, a number's text form",
       [](Server& s) { return s.store_server_skin_file("Blue", "n.txt", 12); },
       "STORESERVERSKINFILE Blue FILE n.txt DATA 12"},
      {"remove_server_skin_file", [](Server& s) { return s.remove_server_skin_file("Blue", "logo.gif"); },
       "STORESERVERSKINFILE Blue FILE logo.gif DELETE"},
      {"list_cluster_skins", [](Server& s) { return s.list_cluster_skins(); }, "LISTCLUSTERSKINS"},
      {"create_cluster_skin", [](Server& s) { return s.create_cluster_skin("Blue"); },
       "CREATECLUSTERSKIN Blue"},
      {"rename_cluster_skin", [](Server& s) { return s.rename_cluster_skin("Blue", "Green"); },
       "RENAMECLUSTERSKIN Blue INTO Green"},
      {"delete_cluster_skin", [](Server& s) { return s.delete_cluster_skin("Blue"); },
       "DELETECLUSTERSKIN Blue"},
      {"list_cluster_skin_files", [](Server& s) { return s.list_cluster_skin_files("Blue"); },
       "LISTCLUSTERSKINFILES Blue"},
      {"read_cluster_skin_file", [](Server& s) { return s.read_cluster_skin_file("Blue", "logo.gif"); },
       "READCLUSTERSKINFILE Blue FILE logo.gif"},
      {"store_cluster_skin_file",
       [](Server& s) { return s.store_cluster_skin_file("Blue", "logo.gif", "[R0lGOD]"); },
       "STORECLUSTERSKINFILE Blue FILE logo.gif DATA [R0lGOD]"},
      {"remove_cluster_skin_file", [](Server& s) { return s.remove_cluster_skin_file("Blue", "logo.gif"); },
       "STORECLUSTERSKINFILE Blue FILE logo.gif DELETE"},
      {"list_stock_skin_files", [](Server& s) { return s.list_stock_skin_files("Blue"); },
       "LISTSTOCKSKINFILES Blue"},
      {"read_stock_skin_file", [](Server& s) { return s.read_stock_skin_file("Blue", "logo.gif"); },
       "READSTOCKSKINFILE Blue FILE logo.gif"},
  });
}

// Each row expects its refusal before any line is sent: ValueError for a CR or LF in raw text and
// TypeError for a content value the writer refuses. The rows spread these over the server store,
// the cluster store and the domain clause of create_domain_skin.
TEST_F(CommandTableTest, SkinCommandsRefuseBeforeSending) {
  // The LF row appends a whole DELETESERVERSKIN command to the content, so passing the content
  // through would send a second command line that deletes the skin.
  expect_refusals({
      {"LF in the raw file content",
       [](Server& s) { return s.store_server_skin_file("Blue", "a.txt", "[QQ==]\nDELETESERVERSKIN Blue"); },
       typeid(ValueError), std::nullopt},
      {"a content value the writer refuses",
       [](Server& s) { return s.store_cluster_skin_file("Blue", "a.txt", Value(XmlElement{})); },
       typeid(TypeError), std::nullopt},
      {"CR in a domain", [](Server& s) { return s.create_domain_skin("Blue", "d1\r"); }, typeid(ValueError),
       std::nullopt},
  });
}

// The content takes its text form, but a bare bool or fraction does not compile.
template <class... Args>
concept CanStoreServerSkinFile = requires(Server& s, Args... args) {
  // The concept holds only when store_server_skin_file can be called with the given argument
  // types, so the asserts below check at compile time which content types are accepted.
  s.store_server_skin_file(args...);
};
// Skin name, file name and string content must compile.
static_assert(CanStoreServerSkinFile<const char*, const char*, const char*>);
// A bool as content must fail to compile, so passing true or false by mistake is caught at build
// time rather than sent as text.
static_assert(!CanStoreServerSkinFile<const char*, const char*, bool>);
// A double as content must fail to compile too, although an int compiles and is sent in its text
// form.
static_assert(!CanStoreServerSkinFile<const char*, const char*, double>);

}  // namespace
}  // namespace mailcli
