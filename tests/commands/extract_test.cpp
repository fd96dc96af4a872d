// Stored names made safe for extraction.
#include "commands/extract.h"

#include <gtest/gtest.h>

namespace zab {
namespace {

TEST(MakeSafeRelativeNameTest, UnsafePrefixesGoAndDotDotIsRefused) {
  struct Case {
    const char* stored;
    const char* path;  // nullptr: refused
  };
  const Case cases[] = {
      {"A.TXT", "A.TXT"},
      {"DOC\\SUB\\C.BIN", "DOC/SUB/C.BIN"},
      {"DOC/B.TXT", "DOC/B.TXT"},
      {"\\ABS.TXT", "ABS.TXT"},  // absolute: the leading separator goes
      {"\\\\SERVER\\X.TXT", "SERVER/X.TXT"},
      {"C:\\DRIVE.TXT", "DRIVE.TXT"},  // drive prefix goes
      {"C:REL.TXT", "REL.TXT"},
      {"A\\\\B.TXT", "A/B.TXT"},      // empty component
      {".\\A\\.\\B.TXT", "A/B.TXT"},  // "." components
      {"..\\EVIL.TXT", nullptr},
      {"A\\..\\..\\EVIL.TXT", nullptr},
      {"A\\..", nullptr},
      {"C:..\\UP.TXT", nullptr},
      {"..", nullptr},
      {"\\", nullptr},            // nothing left
      {"...\\NAME", ".../NAME"},  // three dots are a name here, not a parent
      {"A..B\\C", "A..B/C"},
  };
  for (const Case& c : cases) {
    SafeName safe = MakeSafeRelativeName(c.stored);
    if (c.path == nullptr) {
      EXPECT_TRUE(safe.refused) << c.stored;
    } else {
      EXPECT_FALSE(safe.refused) << c.stored;
      EXPECT_EQ(safe.path, c.path) << c.stored;
    }
  }
}

}  // namespace
}  // namespace zab
