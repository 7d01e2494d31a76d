/*
 * Checks that LoadedArchiveLibrary gives a table only when every entry point resolves, and that
 * ScopedArchiveLibraryOverride replaces the process copy only for its own scope. The cases cover
 * the real library, a name that cannot be opened, and libc, which opens but lacks the first entry
 * point.
 */
#include "ks_modules_common/utils/archive_library.h"

#include <gtest/gtest.h>

#include <string>

namespace ks {
namespace {

TEST(ArchiveLibrary, LoadsOnlyACompleteTable) {
  struct Case {
    const char* label;
    const char* soname;
    std::string error;  // empty: the table is complete
  };
  const Case cases[] = {
      {"the real library", kArchiveLibraryName, ""},
      {"a missing library", "libkestrune_absent.so.1", "Unable to load the library 'libkestrune_absent.so.1': "},
      {"a library without the entry points", "libc.so.6",
       "The library 'libc.so.6' lacks the entry point 'archive_error_string'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    LoadedArchiveLibrary library(c.soname);
    if (c.error.empty()) {
      ASSERT_NE(library.table(), nullptr) << library.error();
      EXPECT_EQ(library.error(), "");
      // The resolved entry points are the library's own: a reader can be made and freed.
      archive* reader = library.table()->archive_read_new();
      ASSERT_NE(reader, nullptr);
      EXPECT_EQ(library.table()->archive_read_free(reader), ARCHIVE_OK);
    } else {
      EXPECT_EQ(library.table(), nullptr);
      // After the fixed prefix comes the loader's own reason, so only the start of the message is
      // compared.
      EXPECT_TRUE(library.error().starts_with(c.error)) << library.error();
    }
  }
}

TEST(ArchiveLibrary, OverrideLastsForItsScope) {
  const LoadedArchiveLibrary* process_copy = &archive_library();
  ASSERT_NE(process_copy->table(), nullptr) << process_copy->error();
  {
    ScopedArchiveLibraryOverride absent("libkestrune_absent.so.1");
    EXPECT_EQ(archive_library().table(), nullptr);
  }
  // Comparing addresses shows that the first call's object is back in place, not that a fresh copy
  // was loaded.
  EXPECT_EQ(&archive_library(), process_copy);
}

}  // namespace
}  // namespace ks
