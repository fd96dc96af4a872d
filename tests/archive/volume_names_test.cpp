// Names of the volumes that follow an archive.
#include "archive/volume_names.h"

#include <gtest/gtest.h>

#include <string>

#include "archive/program.h"

namespace zab {
namespace {

// Follows the chain from `first` and returns the name after `steps` volumes.
std::string After(const std::string& first, int steps) {
  std::string name = first;
  for (int i = 0; i < steps; i++) name = NextVolumeName(name);
  return name;
}

TEST(VolumeNames, ZabCountsThroughZ99) {
  EXPECT_EQ(NextVolumeName("NAME.ZAB"), "NAME.Z00");
  EXPECT_EQ(After("NAME.ZAB", 2), "NAME.Z01");
  EXPECT_EQ(After("NAME.ZAB", 10), "NAME.Z09");
  EXPECT_EQ(After("NAME.ZAB", 11), "NAME.Z10");
  EXPECT_EQ(After("NAME.ZAB", 100), "NAME.Z99");
  EXPECT_EQ(After("NAME.ZAB", 101), "NAME.[00");  // the character after Z
  // Each step from Z00 adds exactly one.
  std::string name = "NAME.Z00";
  for (int n = 1; n <= 99; n++) {
    name = NextVolumeName(name);
    char expected[16];
    std::snprintf(expected, sizeof expected, "NAME.Z%02d", n);
    EXPECT_EQ(name, expected);
  }
}

TEST(VolumeNames, Table) {
  struct Case {
    const char* name;
    const char* next;
  };
  const Case cases[] = {
      {"NAME.EXE", "NAME.Z00"},  // a self-extracting first volume
      {"name.exe", "name.z00"},  // the case of the extension is kept
      {"name.zab", "name.z00"},
      {"name.z09", "name.z10"},
      {"name.z99", "name.{00"},  // counting on the characters as they are
      {"NAME.123", "NAME.124"},
      {"NAME.129", "NAME.130"},
      {"NAME.199", "NAME.200"},
      {"NAME.999", "NAME.A00"},
      {"NAME.A99", "NAME.B00"},
      {"dir.d/arc.zab", "dir.d/arc.z00"},  // a dot in a directory is not the extension
      {"dir.d/arc", "dir.d/arc.z00"},      // no extension: counts from the default one
      {"NAME.Z", "NAME.Z00"},
      {"NAME.TXT", "NAME.T00"},
  };
  for (const Case& c : cases) EXPECT_EQ(NextVolumeName(c.name), c.next) << c.name;
}

// The counting stops before the first character of the extension would be one
// that is not printable, a path separator or a wildcard; the names before
// that, [00 included, are as they were.
TEST(VolumeNames, CountingEndsBeforeANameThatCannotBe) {
  struct Case {
    const char* name;
    const char* next;  // "" = no volume follows
  };
  const Case cases[] = {
      {"NAME.Z99", "NAME.[00"}, {"NAME.[98", "NAME.[99"}, {"NAME.[99", ""},  // a backslash
      {"name.z99", "name.{00"}, {"name.}99", "name.~00"}, {"name.~99", ""},  // DEL
      {"NAME.)99", ""}, {"NAME.>99", ""},                                    // "*" and "?"
      {"NAME.\x7F" "99", ""}, {"NAME.\xFF" "99", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(NextVolumeName(c.name), c.next) << c.name;

  // Every name of the chain is a plain one, and the chain ends: after .ZAB 200
  // volumes (Z and [), after .zab 500 (z, {, |, } and ~).
  for (auto [first, count] : {std::pair{"NAME.ZAB", 200}, std::pair{"name.zab", 500}}) {
    std::string name = first;
    int volumes = 0;
    for (std::string next; !(next = NextVolumeName(name)).empty(); name = next) {
      for (unsigned char c : next) ASSERT_TRUE(c > ' ' && c < 0x7F && c != '\\') << next;
      volumes++;
    }
    EXPECT_EQ(volumes, count) << first;
  }

  Program program;
  program.options.ArchiveName = "dir/set.~99";
  EXPECT_FALSE(NextVolumeName(program));
  EXPECT_EQ(program.options.ArchiveName, "dir/set.~99");
  program.options.ArchiveName = "dir/set.~98";
  EXPECT_TRUE(NextVolumeName(program));
  EXPECT_EQ(program.options.ArchiveName, "dir/set.~99");
}

TEST(VolumeNames, ArjStyleStartsAtOne) {
  EXPECT_EQ(NextVolumeName("NAME.ARJ", true), "NAME.A01");
  EXPECT_EQ(NextVolumeName("NAME.A01", true), "NAME.A02");
}

TEST(VolumeNames, ProgramArchiveNameChangesInPlace) {
  Program program;
  program.options.ArchiveName = "/tmp/set/Backup.zab";
  NextVolumeName(program);
  EXPECT_EQ(program.options.ArchiveName, "/tmp/set/Backup.z00");
  program.archive.ForeignKind = kForeignArj;
  program.options.ArchiveName = "/tmp/set/backup.arj";
  NextVolumeName(program);
  EXPECT_EQ(program.options.ArchiveName, "/tmp/set/backup.a01");
}

}  // namespace
}  // namespace zab
