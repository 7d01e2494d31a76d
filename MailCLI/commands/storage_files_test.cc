// The account file storage commands: their lines and refusals.
#include "MailCLI/command_table_test_support.h"
#include "MailCLI/errors.h"

namespace mailcli {
namespace {

using command_table::CommandRow;
using command_table::CommandTableTest;
using command_table::RefusalRow;

// These rows pin down clause order and which optional values count as present. A 0 for position or
// size and an empty path are sent, while std::nullopt and a null Value are not.
TEST_F(CommandTableTest, StorageFileCommandsSendTheirLines) {
  // The rows that pass std::nullopt for earlier parameters show that each optional clause stands
  // on its own: SIZE or AUTH can appear without any OFFSET.
  expect_lines({
      {"read_storage_file, nothing optional", [](Server& s) { return s.read_storage_file("u1", "a.txt"); },
       "READSTORAGEFILE u1 FILE a.txt"},
      {"read_storage_file, OFFSET, SIZE, AUTH in that order",
       [](Server& s) { return s.read_storage_file("u1", "a.txt", 100, 50, "u2"); },
       "READSTORAGEFILE u1 FILE a.txt OFFSET 100 SIZE 50 AUTH u2"},
      {"read_storage_file, position 0 is present",
       [](Server& s) { return s.read_storage_file("u1", "a.txt", 0); },
       "READSTORAGEFILE u1 FILE a.txt OFFSET 0"},
      {"read_storage_file, a position word",
       [](Server& s) { return s.read_storage_file("u1", "a.txt", "END"); },
       "READSTORAGEFILE u1 FILE a.txt OFFSET END"},
      {"read_storage_file, size alone",
       [](Server& s) { return s.read_storage_file("u1", "a.txt", std::nullopt, 0); },
       "READSTORAGEFILE u1 FILE a.txt SIZE 0"},
      {"read_storage_file, acting account alone",
       [](Server& s) { return s.read_storage_file("u1", "a.txt", std::nullopt, std::nullopt, "u2"); },
       "READSTORAGEFILE u1 FILE a.txt AUTH u2"},
      {"write_storage_file", [](Server& s) { return s.write_storage_file("u1", "a.txt", "[SGVsbG8=]"); },
       "WRITESTORAGEFILE u1 FILE a.txt DATA [SGVsbG8=]"},
      {"write_storage_file, OFFSET then AUTH then DATA",
       [](Server& s) { return s.write_storage_file("u1", "a.txt", "[SGVsbG8=]", 0, "u2"); },
       "WRITESTORAGEFILE u1 FILE a.txt OFFSET 0 AUTH u2 DATA [SGVsbG8=]"},
      {"write_storage_file, a position word",
       [](Server& s) { return s.write_storage_file("u1", "a.txt", "[SGVsbG8=]", "END"); },
       "WRITESTORAGEFILE u1 FILE a.txt OFFSET END DATA [SGVsbG8=]"},
      {"rename_storage_file", [](Server& s) { return s.rename_storage_file("u1", "a.txt", "b.txt"); },
       "RENAMESTORAGEFILE u1 FILE a.txt INTO b.txt"},
      {"rename_storage_file, acting account",
       [](Server& s) { return s.rename_storage_file("u1", "a.txt", "b.txt", "u2"); },
       "RENAMESTORAGEFILE u1 FILE a.txt INTO b.txt AUTH u2"},
      {"delete_storage_file", [](Server& s) { return s.delete_storage_file("u1", "a.txt"); },
       "DELETESTORAGEFILE u1 FILE a.txt"},
      {"delete_storage_file, acting account",
       [](Server& s) { return s.delete_storage_file("u1", "a.txt", "u2"); },
       "DELETESTORAGEFILE u1 FILE a.txt AUTH u2"},
      {"list_storage_files, nothing optional", [](Server& s) { return s.list_storage_files("u1"); },
       "LISTSTORAGEFILES u1"},
      {"list_storage_files, PATH before AUTH",
       [](Server& s) { return s.list_storage_files("u1", "private", "u2"); },
       "LISTSTORAGEFILES u1 PATH private AUTH u2"},
      {"list_storage_files, empty path", [](Server& s) { return s.list_storage_files("u1", ""); },
       "LISTSTORAGEFILES u1 PATH "},
      {"get_storage_file_info, nothing optional", [](Server& s) { return s.get_storage_file_info("u1"); },
       "GETSTORAGEFILEINFO u1"},
      {"get_storage_file_info, PATH before AUTH",
       [](Server& s) { return s.get_storage_file_info("u1", "private", "u2"); },
       "GETSTORAGEFILEINFO u1 PATH private AUTH u2"},
      {"read_storage_file_attr, all attributes",
       [](Server& s) { return s.read_storage_file_attr("u1", "a.txt"); },
       "READSTORAGEFILEATTR u1 FILE a.txt"},
      {"read_storage_file_attr, named attributes after PATH, then AUTH",
       [](Server& s) { return s.read_storage_file_attr("u1", "a.txt", Value(List{"comment"}), "u2"); },
       "READSTORAGEFILEATTR u1 FILE a.txt PATH (\"comment\") AUTH u2"},
      {"read_storage_file_attr, a null value is the same as none",
       [](Server& s) { return s.read_storage_file_attr("u1", "a.txt", Value(), "u2"); },
       "READSTORAGEFILEATTR u1 FILE a.txt AUTH u2"},
      {"read_storage_file_attr, empty list",
       [](Server& s) { return s.read_storage_file_attr("u1", "a.txt", Value(List{})); },
       "READSTORAGEFILEATTR u1 FILE a.txt PATH ()"},
      {"update_storage_file_attr",
       [](Server& s) { return s.update_storage_file_attr("u1", "a.txt", Value(List{"x"})); },
       "UPDATESTORAGEFILEATTR u1 FILE a.txt (\"x\")"},
      {"update_storage_file_attr, the list before AUTH",
       [](Server& s) { return s.update_storage_file_attr("u1", "a.txt", Value(List{}), "u2"); },
       "UPDATESTORAGEFILEATTR u1 FILE a.txt () AUTH u2"},
      {"get_file_subscription", [](Server& s) { return s.get_file_subscription("u1"); },
       "GETFILESUBSCRIPTION u1"},
      {"set_file_subscription",
       [](Server& s) {
         // The expected line shows data() quoting each string in the list and separating the items
         // with a comma and a blank.
         return s.set_file_subscription("u1", Value(List{"a.txt", "b.txt"}));
       },
       "SETFILESUBSCRIPTION u1 (\"a.txt\", \"b.txt\")"},
      {"set_file_subscription, empty list",
       [](Server& s) { return s.set_file_subscription("u1", Value(List{})); }, "SETFILESUBSCRIPTION u1 ()"},
  });
}

// There are two kinds of refusal, both raised before anything is sent. TypeError comes when the
// value writer cannot render an element, an XmlElement here. ValueError comes for a CR or LF in
// text.
TEST_F(CommandTableTest, StorageFileCommandsRefuseBeforeSending) {
  // The CR row uses a position word, which shows that the text branch of a TextOrNumber is checked
  // like any other text argument.
  expect_refusals({
      {"a value the writer refuses, in the wanted attributes",
       [](Server& s) { return s.read_storage_file_attr("u1", "a.txt", Value(List{Value(XmlElement{})})); },
       typeid(TypeError), std::nullopt},
      {"a value the writer refuses, in the subscription",
       [](Server& s) { return s.set_file_subscription("u1", Value(List{Value(XmlElement{})})); },
       typeid(TypeError), std::nullopt},
      {"LF in the raw file data",
       [](Server& s) { return s.write_storage_file("u1", "a.txt", "[SGVs\nbG8=]"); }, typeid(ValueError),
       std::nullopt},
      {"CR in a position word", [](Server& s) { return s.read_storage_file("u1", "a.txt", "END\r"); },
       typeid(ValueError), std::nullopt},
  });
}

// A position is a number or a word, a size a number: neither takes a fraction or a bool.
template <class... Args>
concept CanReadStorageFile = requires(Server& s, Args... args) {
  // The requires-expression only asks whether this call would compile with the given argument
  // types; nothing runs.
  s.read_storage_file(args...);
};
// An int is accepted as the position and a long as the size, so this call is well-formed.
static_assert(CanReadStorageFile<const char*, const char*, int, long>);
// These static_asserts are evaluated at compile time. If a change to the position or size types
// let a double through, the build fails here.
static_assert(!CanReadStorageFile<const char*, const char*, double>);
// An int is accepted as the position, yet a bool is refused as the size, so bool is not taken as a
// number even though plain C++ converts it to int implicitly.
static_assert(!CanReadStorageFile<const char*, const char*, int, bool>);

}  // namespace
}  // namespace mailcli
