// The module's one-stub fill: it fills through the stub filler and reports each outcome as
// the deployment does.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "ks_module_communigate_pro_mail/communigate_mail_module.h"
#include "ks_modules_common/core/logger.h"
#include "ks_modules_common/utils/test_fixtures.h"

namespace cgmail {
namespace {

using ks::fixtures::read_file;
using ks::fixtures::ScratchDir;
using ks::fixtures::write_file;

// The one-stub fill is called with the message id and date passed separately, not taken from the
// stub's file name, so each block covers one outcome: filled, not found, or failed.
TEST(FillStubs, OneStubIsFilledOrItsOutcomeReported) {
  ScratchDir dir;
  const std::string data_file = dir / "data1";
  const std::string stub = dir / "47|20221019100500|data1.kscp";
  // Two records, each a header line and a body line; the fill copies only the first record, and
  // must stop where the second record's header begins.
  write_file(data_file, "\x01\x01\x01 0 47 20221019100500\nforty-seven\n\x01\x01\x01 0 48 20221019100600\nx\n");

  {
    write_file(stub, "");
    ks::LogCapture log;
    // A matching message is copied into the empty stub and nothing is logged.
    CommunigateMailModule::fill_stubs(data_file, stub, "47", "20221019100500");
    EXPECT_EQ(read_file(stub), "\x01\x01\x01 0 47 20221019100500\nforty-seven\n");
    EXPECT_EQ(log.text(), "");
  }
  {
    write_file(stub, "");
    ks::LogCapture log;
    // No record carries id 46: the outcome is not found, which only warns and returns normally.
    CommunigateMailModule::fill_stubs(data_file, stub, "46", "20221019100500");
    EXPECT_EQ(read_file(stub), "") << "the stub stays as it was";
    EXPECT_NE(log.text().find("WARNING: The message of the stub '" + stub + "' was not found in '" + data_file + "'"),
              std::string::npos)
        << log.text();
  }
  {
    ks::LogCapture log;
    // An unreadable data file is a failure: the reason is logged as an ERROR and thrown as
    // std::runtime_error.
    EXPECT_THROW(CommunigateMailModule::fill_stubs(dir / "missing", stub, "47", "20221019100500"), std::runtime_error);
    EXPECT_NE(log.text().find("ERROR: The stub '" + stub + "' could not be filled: "), std::string::npos) << log.text();
  }
}

}  // namespace
}  // namespace cgmail
