// Names of the volumes that follow an archive.
#include "archive/volume_names.h"

#include <gtest/gtest.h>

#include <string>

#include "frame/program.h"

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
