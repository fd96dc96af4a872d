// The program starts and prints its banner.
#include "support/cli_harness.h"

namespace zab::test {
namespace {

class BannerTest : public CliTest {};

TEST_F(BannerTest, ListWithoutArchivePrintsBanner) {
  RunResult result = Zab({"-?"});
  EXPECT_NE(result.out.find("ZAB"), std::string::npos);
}

}  // namespace
}  // namespace zab::test
