// Whole-program runs of lock (k), the recovery record (rr, -rr, volumes) and
// repair (r). Archives are written by zab and damaged in place; the record's
// bytes are checked against sums the test computes itself.
#include <cstdint>
#include <string>
#include <vector>

#include "app/config.h"
#include "archive/blocks.h"
#include "archive/format.h"
#include "codec/crc.h"
#include "core/options.h"
#include "support/archive_builder.h"
#include "support/cli_harness.h"

namespace zab::test {
namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

RunOptions Input(const std::string& keys) {
  RunOptions options;
  options.input = keys;
  return options;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  // The search goes on one byte after each hit, so overlapping matches count separately: "aa" is
  // found twice in "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) count++;
  return count;
}

const uint8_t* Bytes(const std::string& data) {
  return reinterpret_cast<const uint8_t*>(data.data());
}

constexpr size_t kMainStart = 7;  // the main header, after the marker
constexpr size_t kSector = kRecoverySectorSize;

// sfxSize is the length of a self-extractor module in front of the marker, 0 for a plain archive.
// The header is read at a fixed offset without a length check, so the string must reach past the
// main header, which ends at byte 20 of a plain archive.
MainHeader MainOf(const std::string& archive, size_t sfxSize = 0) {
  return MainHeader::Decode(Bytes(archive) + sfxSize + kMainStart);
}

// The recovery block at the end of an archive, checked against the bytes it
// covers. Returns its number of parity sectors (0 when there is none).
uint16_t CheckRecord(const std::string& archive, size_t sfxSize = 0) {
  // The last mark is taken because stored file data before it may hold the same text, as when one
  // archive is kept inside another.
  size_t mark = archive.rfind("Protect!");
  if (mark == std::string::npos) return 0;
  size_t start = mark - kProtectOffMark;
  ProtectHeader header = ProtectHeader::Decode(Bytes(archive) + start);
  // The function returns a value, so its checks use EXPECT; a gtest ASSERT compiles just in
  // functions that return void.
  EXPECT_TRUE(header.HeadCrcMatches());
  EXPECT_EQ(header.HeadType, kProtectType);
  EXPECT_EQ(header.HeadFlags, 0xC000);
  EXPECT_EQ(header.HeadSize, 26);
  EXPECT_EQ(header.Version, 20);
  // The covered bytes are rounded up to whole sectors. The three-file archive of these tests has
  // its record at 9131, and (9131 + 511) / 512 gives 18 sectors, the last holding 427 bytes.
  const uint32_t sectors = static_cast<uint32_t>((start + kSector - 1) / kSector);
  EXPECT_EQ(header.TotalBlocks, sectors);
  // The data after the 26 header bytes are a table of 2-byte checks and then the parity sectors.
  // For 18 sectors and 2 parity sectors that makes 36 + 1024 = 1060 bytes.
  EXPECT_EQ(header.DataSize, header.RecSectors * kSector + 2 * sectors);
  EXPECT_EQ(start + 26 + header.DataSize, archive.size()) << "the record ends the file";
  // This has to come before the loop, which takes the sector number modulo RecSectors. A caller
  // cannot tell this 0 from the one for a missing mark.
  if (header.RecSectors == 0) return 0;
  std::vector<std::string> parity(header.RecSectors, std::string(kSector, '\0'));
  for (uint32_t k = 0; k < sectors; k++) {
    // A short last sector is filled up with zeros before both sums. The zeros leave the parity
    // unchanged but do count in the check value.
    std::string sector = archive.substr(k * kSector, std::min(kSector, start - k * kSector));
    sector.resize(kSector, '\0');
    uint16_t check = static_cast<uint16_t>(Crc32(0xFFFFFFFFu, sector.data(), kSector) & 0xFFFF);
    EXPECT_EQ(GetLe16(Bytes(archive) + start + 26 + 2 * k), check) << "sector " << k;
    // Sector k belongs to group k % RecSectors. With 2 groups, sectors 0, 2, 4 and so on go into
    // the first parity sector and 1, 3, 5 into the second, so a single lost sector of a group is
    // the XOR of its parity with the group's other sectors.
    for (size_t i = 0; i < kSector; i++) parity[k % header.RecSectors][i] ^= sector[i];
  }
  for (uint16_t j = 0; j < header.RecSectors; j++)
    EXPECT_EQ(archive.substr(start + 26 + 2 * sectors + j * kSector, kSector), parity[j]) << j;
  // The main header lies within the covered bytes. As the sums above match too, the flag and the
  // header's checksum must be in place before the record is computed.
  EXPECT_TRUE(MainOf(archive, sfxSize).HeadFlags & kMainProtect);
  EXPECT_TRUE(MainOf(archive, sfxSize).HeadCrcMatches());
  return header.RecSectors;
}

// Data that do not pack, so the archive's sectors are easy to count.
std::string Noise(size_t size, uint32_t seed) {
  std::string data(size, '\0');
  for (char& c : data) {
    // A linear congruential step that wraps at 32 bits, so equal arguments give equal data. The
    // byte comes from bits 16 to 23 because the low bits of such a generator repeat quickly: seed
    // 1 becomes 0x41C67EA6 and yields 0xC6.
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 16);
  }
  return data;
}

// Takes a full path, as Path() gives it. XOR with a nonzero value changes every byte in the range,
// but a second call on the same range restores it. A range running past the end is cut there; an
// offset beyond the end makes substr throw.
void Damage(const std::string& path, size_t offset, size_t length) {
  std::string bytes = ReadWholeFile(path).substr(offset, length);
  std::vector<uint8_t> flipped(bytes.begin(), bytes.end());
  for (uint8_t& byte : flipped) byte ^= 0xA5;
  PatchFile(path, offset, flipped);
}

// The source files stay in the test's directory after MakeArchive, because ExpectFilesIntact
// compares the extracted copies with them.
class RecordsTest : public CliTest {
 protected:
  // arc.zab with three stored files of 3000 bytes each (about 18 sectors).
  void MakeArchive(const std::vector<std::string>& switches = {}) {
    // Entries are a 32-byte header, a 5-byte name and 3000 bytes of data. They start at 20, 3057
    // and 6094 and end at 9131; the damage offsets in the tests below count on this layout.
    WriteFile("a.bin", Noise(3000, 1));
    WriteFile("b.bin", Noise(3000, 2));
    WriteFile("c.bin", Noise(3000, 3));
    // The caller's switches come after -m0, so a test can name another method, as the one with -s
    // -m3 does.
    std::vector<std::string> args = {"a", "-m0"};
    args.insert(args.end(), switches.begin(), switches.end());
    args.insert(args.end(), {"arc", "a.bin", "b.bin", "c.bin"});
    RunResult added = Zab(args);
    // A failed ASSERT leaves this helper but not the test that called it.
    ASSERT_EQ(added.exitCode, 0) << added.out;
  }

  void ExpectFilesIntact(const std::string& archive, const std::string& out) {
    // With -y a second call may extract over the files of the first, which happens where a test
    // checks the same folder in a loop.
    RunResult extracted = Zab({"x", "-y", archive, out + "/"});
    ASSERT_EQ(extracted.exitCode, 0) << extracted.out;
    for (const char* name : {"a.bin", "b.bin", "c.bin"})
      EXPECT_TRUE(ReadFile(out + "/" + name) == ReadFile(name)) << name;
  }
};

// ---- Lock ----------------------------------------------------------------------

TEST_F(RecordsTest, LockedArchiveRefusesEveryChange) {
  MakeArchive();
  RunResult locked = Zab({"k", "arc"});
  ASSERT_EQ(locked.exitCode, 0) << locked.out;
  EXPECT_TRUE(Contains(locked.out, "Locking arc.zab"));
  EXPECT_TRUE(Contains(locked.out, "Done"));
  // The image is taken after locking, so the comparisons below show that a refused command did not
  // alter one byte.
  const std::string image = ReadFile("arc.zab");
  EXPECT_TRUE(MainOf(image).HeadFlags & kMainLocked);
  EXPECT_TRUE(MainOf(image).HeadCrcMatches());
  // The lock stops changes, not reading: extraction must still work.
  ExpectFilesIntact("arc", "out");

  // Adding needs a file that is not in the archive yet; the other commands work on what is already
  // there.
  WriteFile("d.bin", "new");
  for (std::vector<std::string> args : {std::vector<std::string>{"a", "arc", "d.bin"},
                                        std::vector<std::string>{"u", "arc", "a.bin"},
                                        std::vector<std::string>{"d", "arc", "a.bin"},
                                        std::vector<std::string>{"k", "arc"},
                                        std::vector<std::string>{"rr", "arc"}}) {
    RunResult refused = Zab(args);
    EXPECT_EQ(refused.exitCode, 4) << args[0] << refused.out;
    EXPECT_TRUE(Contains(refused.out, "Locked archive")) << args[0];
    EXPECT_EQ(ReadFile("arc.zab"), image) << args[0];
  }
  // The folder "out" comes from the extraction above. The full listing is compared, so any extra
  // name would fail the test.
  EXPECT_EQ(List(), (std::vector<std::string>{"a.bin", "arc.zab", "b.bin", "c.bin", "d.bin", "out"}))
      << "no temporary archive is left behind";
}

TEST_F(RecordsTest, LockDropsTheRecordUnlessAskedForAgain) {
  MakeArchive({"-rr"});
  // Shows that there is a record to lose; without this the 0 after locking would prove nothing.
  ASSERT_EQ(CheckRecord(ReadFile("arc.zab")), 2);
  ASSERT_EQ(Zab({"k", "arc"}).exitCode, 0);
  std::string image = ReadFile("arc.zab");
  EXPECT_EQ(CheckRecord(image), 0);
  EXPECT_FALSE(MainOf(image).HeadFlags & kMainProtect);
  ExpectFilesIntact("arc", "out");
}

TEST_F(RecordsTest, LockWithRecordSwitchKeepsBoth) {
  MakeArchive();
  ASSERT_EQ(Zab({"k", "-rr1", "arc"}).exitCode, 0);
  std::string image = ReadFile("arc.zab");
  // CheckRecord computes the sums over the locked file, so the lock flag has to be set before the
  // record is made.
  EXPECT_EQ(CheckRecord(image), 1);
  EXPECT_TRUE(MainOf(image).HeadFlags & kMainLocked);
}

TEST_F(RecordsTest, LockingAMissingOrForeignFileFails) {
  EXPECT_NE(Zab({"k", "nothing"}).exitCode, 0);
  // A hundred equal bytes hold no archive marker, so the file is refused by its content although
  // its extension fits.
  WriteFile("plain.zab", std::string(100, 'x'));
  EXPECT_EQ(Zab({"k", "plain"}).exitCode, 2);
  EXPECT_EQ(ReadFile("plain.zab"), std::string(100, 'x'));
}

// ---- Recovery record -------------------------------------------------------------

TEST_F(RecordsTest, RecordLayoutForEachSetting) {
  struct Case {
    const char* command;
    uint16_t sectors;
  };
  // The archive is about 9100 bytes: automatic gives 2; digits as given, 9 cut to 8.
  for (const Case& c : {Case{"rr", 2}, Case{"rr1", 1}, Case{"rr5", 5}, Case{"rr9", 8}}) {
    // Each pass needs a new archive. The file is removed at the end of the pass, as otherwise the
    // add command would update the old one.
    MakeArchive();
    RunResult protectedRun = Zab({c.command, "arc"});
    ASSERT_EQ(protectedRun.exitCode, 0) << protectedRun.out;
    EXPECT_TRUE(Contains(protectedRun.out, "Protecting arc.zab"));
    EXPECT_TRUE(Contains(protectedRun.out, "Adding data recovery record"));
    // With 8 parity sectors and 18 data sectors the groups are uneven: group 0 has sectors 0, 8
    // and 16, group 7 has 7 and 15.
    EXPECT_EQ(CheckRecord(ReadFile("arc.zab")), c.sectors) << c.command;
    ExpectFilesIntact("arc", "out");
    // A second rr replaces the record instead of adding one.
    ASSERT_EQ(Zab({c.command, "arc"}).exitCode, 0);
    // CheckRecord looks at the last mark alone, so it is this count that would reveal an older
    // record left in front of it.
    EXPECT_EQ(Count(ReadFile("arc.zab"), "Protect!"), 1u) << c.command;
    std::remove(Path("arc.zab").c_str());
  }
}

TEST_F(RecordsTest, RecordOfZeroSectorsRemovesTheRecord) {
  MakeArchive({"-rr"});
  RunResult none = Zab({"rr0", "arc"});
  ASSERT_EQ(none.exitCode, 0) << none.out;
  EXPECT_FALSE(Contains(none.out, "Adding data recovery record"));
  std::string image = ReadFile("arc.zab");
  // A record with zero parity sectors would also give 0 here, so the flag is checked separately.
  EXPECT_EQ(CheckRecord(image), 0);
  EXPECT_FALSE(MainOf(image).HeadFlags & kMainProtect) << "no flag without a record";
}

TEST_F(RecordsTest, TinyArchiveGetsOneParitySectorPerSector) {
  WriteFile("t.txt", "tiny");
  // The setting is far above what the archive can use. With one sector in the single group, the
  // parity sector is simply that sector filled up with zeros.
  ASSERT_EQ(Zab({"a", "-rr9", "tiny", "t.txt"}).exitCode, 0);
  std::string image = ReadFile("tiny.zab");
  EXPECT_EQ(CheckRecord(image), 1);  // under 512 bytes: 1 sector
}

TEST_F(RecordsTest, UpdateDropsTheRecordAndSwitchAddsItAgain) {
  MakeArchive({"-rr"});
  ASSERT_EQ(CheckRecord(ReadFile("arc.zab")), 2);
  WriteFile("d.bin", Noise(100, 4));
  // Without the switch an update writes the archive with no record, even though the old one had
  // it.
  ASSERT_EQ(Zab({"a", "arc", "d.bin"}).exitCode, 0);
  std::string updated = ReadFile("arc.zab");
  EXPECT_EQ(CheckRecord(updated), 0);
  EXPECT_FALSE(MainOf(updated).HeadFlags & kMainProtect);
  WriteFile("e.bin", Noise(100, 5));
  ASSERT_EQ(Zab({"a", "-rr", "arc", "e.bin"}).exitCode, 0);
  // Two more small entries bring the archive to about 9400 bytes, or 19 sectors, and the automatic
  // setting still gives 2.
  EXPECT_EQ(CheckRecord(ReadFile("arc.zab")), 2);
  ExpectFilesIntact("arc", "out");
  RunResult deleted = Zab({"d", "arc", "e.bin"});
  ASSERT_EQ(deleted.exitCode, 0) << deleted.out;
  EXPECT_EQ(CheckRecord(ReadFile("arc.zab")), 0);
}

TEST_F(RecordsTest, EveryVolumeGetsARecordAndStaysWithinItsSize) {
  WriteFile("big.bin", Noise(40000, 9));
  // A record with 2 parity sectors takes 26 + 1024 bytes plus 2 for each sector covered, about
  // 1124 in a full volume. Some 18870 bytes remain for headers and data, so 40000 bytes need a
  // third volume.
  RunResult added = Zab({"a", "-m0", "-rr", "-v20000b", "vol", "big.bin"});
  ASSERT_EQ(added.exitCode, 0) << added.out;
  for (const char* name : {"vol.zab", "vol.z00", "vol.z01"}) {
    ASSERT_TRUE(Exists(name)) << name;
    std::string image = ReadFile(name);
    EXPECT_LE(image.size(), 20000u) << name;
    // The sectors are counted from the start of each volume file, so a volume can be repaired
    // without the others.
    EXPECT_EQ(CheckRecord(image), 2) << name;
    EXPECT_TRUE(MainOf(image).HeadFlags & kMainVolume) << name;
  }
  std::string original = ReadFile("vol.z00");
  // Bytes 5000 to 5039 all lie in sector 9 (4608 to 5119), so one group has one damaged sector.
  Damage(Path("vol.z00"), 5000, 40);
  RunResult repaired = Zab({"r", "vol.z00"});
  ASSERT_EQ(repaired.exitCode, 0) << repaired.out;
  EXPECT_EQ(ReadFile("_RECOVER.ZAB"), original);
  ASSERT_EQ(Zab({"t", "vol"}).exitCode, 3) << "the damaged volume itself is unchanged";
}

TEST_F(RecordsTest, SelfExtractingArchiveIsCoveredFromItsFirstByte) {
  // A stand-alone 700-byte block with the two signatures that let it pass as a module. As 700 is
  // no multiple of 512, the end of the module and the start of the archive share sector 1.
  std::string module(700, '\0');
  module.replace(0, 2, "MZ");
  module.replace(28, 4, "ZSFX");
  WriteFile("module.bin", module);
  WriteFile("a.bin", Noise(3000, 1));
  RunResult created = Zab({"a", "-m0", "-rr", "-sfxmodule.bin", "self", "a.bin"});
  ASSERT_EQ(created.exitCode, 0) << created.out;
  std::string image = ReadFile("self.exe");
  EXPECT_EQ(image.substr(0, module.size()), module);
  // The record's sectors count from byte 0 of the EXE, while the main header is looked for after
  // the module.
  EXPECT_EQ(CheckRecord(image, module.size()), 2);
  // Updated: the record is made again over the module and the new entries.
  WriteFile("b.bin", Noise(2000, 2));
  // The extension is given because a bare name stands for a .zab file in these tests.
  ASSERT_EQ(Zab({"a", "-m0", "-rr1", "self.exe", "b.bin"}).exitCode, 0);
  image = ReadFile("self.exe");
  EXPECT_EQ(CheckRecord(image, module.size()), 1);
  Damage(Path("self.exe"), 100, 8);  // inside the module
  RunResult repaired = Zab({"r", "self.exe"});
  ASSERT_EQ(repaired.exitCode, 0) << repaired.out;
  EXPECT_TRUE(ReadFile("_RECOVER.ZAB") == image);
}

// ---- Repair: sectors --------------------------------------------------------------

TEST_F(RecordsTest, DamagedSectorsAreRebuiltByteForByte) {
  // The text in what names the case in failure messages; sectorsDamaged is the number of repaired
  // sectors the run must report.
  struct Case {
    const char* what;
    std::vector<std::pair<size_t, size_t>> damage;  // offset, length
    size_t sectorsDamaged;
  };
  // Offset / 512 gives the sector: 4000 is in 7, 2048 starts 4, 9100 is in 17. The two-part case
  // hits sectors 1 and 2, which fall into different groups and can therefore both be rebuilt.
  const Case cases[] = {
      {"one byte of file data", {{4000, 1}}, 1},
      {"a whole sector", {{2048, 512}}, 1},
      {"the main header", {{8, 4}}, 1},
      // The walk cannot reach the record over a broken PackSize: it is searched for.
      {"the first file header's PackSize", {{20 + 7, 2}}, 1},
      {"one sector in each group", {{600, 10}, {1500, 10}}, 2},
      {"the last, short sector", {{9100, 3}}, 1},
  };
  MakeArchive({"-rr"});
  const std::string original = ReadFile("arc.zab");
  // Makes sure that offset 9100 is still covered data and not part of the record.
  ASSERT_GT(original.rfind("Protect!"), 9110u);
  for (const Case& c : cases) {
    // Every case starts from the undamaged bytes, so damage does not add up.
    WriteFile("arc.zab", original);
    for (auto [offset, length] : c.damage) Damage(Path("arc.zab"), offset, length);
    RunResult repaired = Zab({"r", "arc"});
    EXPECT_EQ(repaired.exitCode, 0) << c.what << repaired.out;
    EXPECT_TRUE(Contains(repaired.out, "Data recovery record found")) << c.what;
    EXPECT_EQ(Count(repaired.out, " - data recovered"), c.sectorsDamaged) << c.what;
    EXPECT_FALSE(Contains(repaired.out, "Reconstruct")) << c.what;
    EXPECT_EQ(ReadFile("_RECOVER.ZAB"), original) << c.what;
    EXPECT_FALSE(Exists("_RECONST.ZAB")) << c.what;
    // An output left here would make the next run ask before overwriting it.
    std::remove(Path("_RECOVER.ZAB").c_str());
  }
  WriteFile("arc.zab", original);
  Damage(Path("arc.zab"), 4000, 1);
  RunResult repaired = Zab({"r", "arc"});
  // Sector 7 starts at 7 * 512 = 3584, which is E00 in hex, and ends before 4096, which is 1000.
  EXPECT_TRUE(Contains(repaired.out, "Sector 7 (offsets E00...1000) damaged - data recovered"))
      << repaired.out;
}

TEST_F(RecordsTest, IntactArchiveIsCopiedWithoutReports) {
  MakeArchive({"-rr"});
  RunResult repaired = Zab({"r", "arc"});
  ASSERT_EQ(repaired.exitCode, 0) << repaired.out;
  EXPECT_FALSE(Contains(repaired.out, "damaged"));
  // An undamaged archive still gives an output file, equal to the input.
  EXPECT_EQ(ReadFile("_RECOVER.ZAB"), ReadFile("arc.zab"));
}

TEST_F(RecordsTest, TwoDamagedSectorsOfOneGroupCannotBeRebuilt) {
  MakeArchive({"-rr"});  // 2 parity sectors: sectors 3 and 5 share one
  const std::string original = ReadFile("arc.zab");
  // The damaged bytes start at 1636 and 2660. Both places are in the data of a.bin (57 to 3056),
  // so the three file headers stay readable and the scan further down finds three entries.
  Damage(Path("arc.zab"), 3 * 512 + 100, 4);
  Damage(Path("arc.zab"), 5 * 512 + 100, 4);
  RunResult declined = Zab({"r", "arc"}, Input("n"));
  EXPECT_EQ(declined.exitCode, 1) << "what is not mended is not a success\n" << declined.out;
  EXPECT_EQ(Count(declined.out, " - cannot recover data"), 2u) << declined.out;
  EXPECT_TRUE(Contains(declined.out, "Reconstruct archive structure ?"));
  // The copy is kept even though two sectors in it could not be mended.
  EXPECT_TRUE(Exists("_RECOVER.ZAB"));
  EXPECT_FALSE(Exists("_RECONST.ZAB"));

  // Yes: the structure is rebuilt from the copy; the files whose data were hit fail.
  std::remove(Path("_RECOVER.ZAB").c_str());
  RunResult rebuilt = Zab({"r", "-y", "arc"});
  EXPECT_TRUE(Contains(rebuilt.out, "Reconstructing arc.zab")) << rebuilt.out;
  EXPECT_EQ(Count(rebuilt.out, "Find  "), 3u) << rebuilt.out;
  ASSERT_TRUE(Exists("_RECONST.ZAB"));
  EXPECT_EQ(Zab({"t", "_RECONST.ZAB"}).exitCode, 3);
}

TEST_F(RecordsTest, DamagedRecordHeaderCountsAsNoRecord) {
  ConfigRecord setup;
  // Switches the error log on, since the reason for refusing the record is looked up in ZAB.LOG at
  // the end.
  setup.LogErrors = 1;
  ConfigImage setupImage = EncodeConfig(setup);
  WriteFile("home/ZAB.CFG", std::string(setupImage.begin(), setupImage.end()));
  MakeArchive({"-rr"});
  std::string image = ReadFile("arc.zab");
  size_t header = image.rfind("Protect!") - kProtectOffMark;
  // A changed TotalBlocks no longer fits the header's checksum, so the record is refused as a
  // whole and repair goes straight to reconstruction.
  Damage(Path("arc.zab"), header + kProtectOffTotalBlocks, 1);  // table and parity intact
  Damage(Path("arc.zab"), 4000, 1);
  RunResult repaired = Zab({"r", "-y", "arc"});
  EXPECT_TRUE(Contains(repaired.out, "Data recovery record not found")) << repaired.out;
  EXPECT_FALSE(Exists("_RECOVER.ZAB"));
  ASSERT_TRUE(Exists("_RECONST.ZAB"));
  EXPECT_EQ(Count(repaired.out, "Find  "), 3u);
  EXPECT_TRUE(Contains(ReadFile("home/ZAB.LOG"), "Data recovery header corrupt"));
}

TEST_F(RecordsTest, RecordOfAnArchiveStoredInsideIsNotTaken) {
  MakeArchive({"-rr"});
  std::rename(Path("arc.zab").c_str(), Path("inner.zab").c_str());
  // More than a sector before it: its record does not cover the sectors before it here.
  WriteFile("pad.bin", Noise(600, 8));
  // Stored with -m0, the inner archive keeps its bytes, its mark included. Its record counts 18
  // sectors, but here it starts at 9831, where a record of the outer archive would count 20.
  ASSERT_EQ(Zab({"a", "-m0", "outer", "pad.bin", "inner.zab"}).exitCode, 0);
  PatchFile(Path("outer.zab"), kMainStart, std::vector<uint8_t>(13, 0));  // the walk cannot start
  RunResult repaired = Zab({"r", "outer"});
  EXPECT_TRUE(Contains(repaired.out, "Data recovery record not found")) << repaired.out;
  // Had the inner record been used, its checks would be compared with the wrong sectors and intact
  // ones reported as damaged.
  EXPECT_FALSE(Contains(repaired.out, "damaged"));
}

// ---- Repair: reconstruction -------------------------------------------------------

TEST_F(RecordsTest, ArchiveWithoutRecordIsReconstructed) {
  MakeArchive({"-s", "-m3"});
  RunResult repaired = Zab({"r", "arc"});
  ASSERT_EQ(repaired.exitCode, 0) << repaired.out;
  EXPECT_TRUE(Contains(repaired.out, "Data recovery record not found"));
  EXPECT_FALSE(Exists("_RECOVER.ZAB"));
  EXPECT_FALSE(Contains(repaired.out, "Mark archive as solid")) << "the main header was read";
  EXPECT_EQ(Count(repaired.out, "Find  "), 3u);
  // The flag has to be carried over, because the files of a solid archive can be unpacked just in
  // sequence.
  EXPECT_TRUE(MainOf(ReadFile("_RECONST.ZAB")).HeadFlags & kMainSolid);
  ExpectFilesIntact("_RECONST.ZAB", "out");
}

TEST_F(RecordsTest, DestroyedMainHeaderAsksAboutSolid) {
  MakeArchive();
  PatchFile(Path("arc.zab"), 0, std::vector<uint8_t>(20, 0));  // marker and main header
  // Keys for the two "Archive header broken" notices (if they wait), then No.
  RunResult repaired = Zab({"r", "arc"}, Input("xxn"));
  ASSERT_EQ(repaired.exitCode, 0) << repaired.out;
  EXPECT_TRUE(Contains(repaired.out, "Archive header broken. Mark archive as solid ?"));
  EXPECT_TRUE(Contains(repaired.out, "Done"));
  std::string rebuilt = ReadFile("_RECONST.ZAB");
  // The length 7 is given because the marker ends in a zero byte, at which a plain literal would
  // stop.
  EXPECT_EQ(rebuilt.substr(0, 7), std::string("Zab!\x1a\x07\x00", 7));
  EXPECT_TRUE(MainOf(rebuilt).HeadCrcMatches());
  EXPECT_FALSE(MainOf(rebuilt).HeadFlags & kMainSolid);
  ExpectFilesIntact("_RECONST.ZAB", "out");

  std::remove(Path("_RECONST.ZAB").c_str());
  // With -y the question about solid is answered yes, which shows in the flag of the new header.
  ASSERT_EQ(Zab({"r", "-y", "arc"}).exitCode, 0);
  EXPECT_TRUE(MainOf(ReadFile("_RECONST.ZAB")).HeadFlags & kMainSolid);
}

TEST_F(RecordsTest, SuspiciousEntriesAreAskedAboutAndAllAcceptsTheRest) {
  MakeArchive();
  const std::string original = ReadFile("arc.zab");
  // The headers of a.bin and b.bin get a wrong checksum.
  size_t first = 20;
  // 20 + 32 + 5 + 3000 = 3057. The next line checks this by finding the name behind the fixed part
  // of the header.
  size_t second = first + 32 + 5 + 3000;
  ASSERT_EQ(original.substr(second + 32, 5), "b.bin");
  Damage(Path("arc.zab"), first, 1);
  Damage(Path("arc.zab"), second, 1);

  // One key has to serve both damaged headers: All at a.bin also accepts b.bin without a second
  // question.
  RunResult all = Zab({"r", "arc"}, Input("a"));
  ASSERT_EQ(all.exitCode, 0) << all.out;
  EXPECT_EQ(Count(all.out, "Suspicious entry"), 1u) << all.out;
  EXPECT_TRUE(Contains(all.out, "Suspicious entry a.bin"));
  EXPECT_TRUE(Contains(all.out, "Size 3000  Packed 3000"));
  EXPECT_EQ(Count(all.out, "Find  "), 3u);
  ExpectFilesIntact("_RECONST.ZAB", "out");

  std::remove(Path("_RECONST.ZAB").c_str());
  // The first key refuses a.bin and the second accepts b.bin. The header of c.bin is intact, so it
  // is taken without a question.
  RunResult declined = Zab({"r", "-c-", "arc"}, Input("ny"));
  EXPECT_EQ(Count(declined.out, "Suspicious entry"), 2u) << declined.out;
  EXPECT_FALSE(Contains(declined.out, "Find  a.bin"));
  EXPECT_TRUE(Contains(declined.out, "Find  b.bin"));
  EXPECT_TRUE(Contains(declined.out, "Find  c.bin"));
}

TEST_F(RecordsTest, EntriesOfAnArchiveInsideAreFoundToo) {
  MakeArchive();
  std::rename(Path("arc.zab").c_str(), Path("inner.zab").c_str());
  ASSERT_EQ(Zab({"a", "-m0", "outer", "inner.zab"}).exitCode, 0);
  // The scan also looks inside the data of an entry it has accepted. The inner headers can be seen
  // there because inner.zab was stored unpacked.
  RunResult repaired = Zab({"r", "outer"});
  ASSERT_EQ(repaired.exitCode, 0) << repaired.out;
  for (const char* name : {"inner.zab", "a.bin", "b.bin", "c.bin"})
    EXPECT_TRUE(Contains(repaired.out, std::string("Find  ") + name)) << name;
}

TEST_F(RecordsTest, TruncatedArchiveKeepsWhatIsLeft) {
  MakeArchive();
  // The cut is at 4094: all of a.bin, the header and name of b.bin, and a third of its data.
  // Nothing of c.bin is left.
  TruncateFileTo(Path("arc.zab"), 20 + 3037 + 37 + 1000);  // b.bin cut after 1000 bytes
  RunResult repaired = Zab({"r", "-y", "arc"});
  ASSERT_EQ(repaired.exitCode, 0) << repaired.out;
  EXPECT_TRUE(Contains(repaired.out, "Suspicious entry b.bin")) << "its size was cut";
  EXPECT_TRUE(Contains(repaired.out, "Size 3000  Packed 1000"));
  std::string rebuilt = ReadFile("_RECONST.ZAB");
  // The new archive is also 4094 bytes long, so the shortened PackSize matches the data that
  // follow it.
  EXPECT_EQ(rebuilt.size(), 20u + 37 + 3000 + 37 + 1000);
  RunResult listed = Zab({"l", "_RECONST.ZAB"});
  EXPECT_TRUE(Contains(listed.out, "b.bin")) << listed.out;
  // Just a.bin is tested, as the data of b.bin are incomplete.
  EXPECT_EQ(Zab({"t", "_RECONST.ZAB", "a.bin"}).exitCode, 0);
}

// Found by fuzzing: headers the scan accepts must come out as blocks a reader
// can walk, whatever the flags of the damaged input said.
TEST_F(RecordsTest, ReconstructedHeadersAreAlwaysWalkable) {
  {
    ArchiveBuilder odd(Path("odd.zab"));
    odd.Main();
    FileHeader noDataSize = StoredHeader("a.txt", "hello", {});
    noDataSize.HeadFlags = 0;  // bit 15 clear: readers would not see PackSize
    odd.File(noDataSize, "a.txt", "hello");
    // A comment flag without room for a comment block; the data read as one
    // say HeadSize 0 (bytes 5 and 6).
    const std::string looksEmpty("commt\0\0comment", 14);
    FileHeader emptyComment = StoredHeader("c.txt", looksEmpty, {});
    emptyComment.HeadFlags |= kFileComment;
    odd.File(emptyComment, "c.txt", looksEmpty);
    // A normal entry after the odd ones shows that the scan goes on past a header it rejects.
    odd.Stored("b.txt", "world");
    odd.Close();
  }
  RunResult repaired = Zab({"r", "odd"});
  ASSERT_EQ(repaired.exitCode, 0) << repaired.out;
  EXPECT_TRUE(Contains(repaired.out, "Find  a.txt"));
  EXPECT_FALSE(Contains(repaired.out, "Find  c.txt"));
  EXPECT_TRUE(Contains(repaired.out, "Find  b.txt"));
  std::string rebuilt = ReadFile("_RECONST.ZAB");
  // Byte 20 is where a.txt, the first entry, begins. The bit that was cleared in the input must be
  // set in the output.
  EXPECT_EQ(GetLe16(Bytes(rebuilt) + 20 + kBlockOffHeadFlags) & kLongBlock, kLongBlock);
  RunResult tested = Zab({"t", "_RECONST.ZAB"});
  EXPECT_EQ(tested.exitCode, 0) << tested.out;
  // Reaching b.txt proves that a reader can step over the block before it.
  EXPECT_TRUE(Contains(tested.out, "b.txt")) << tested.out;
}

TEST_F(RecordsTest, NothingFoundLeavesNoOutput) {
  WriteFile("junk.zab", Noise(5000, 11));
  RunResult repaired = Zab({"r", "junk"});
  EXPECT_TRUE(Contains(repaired.out, "No files")) << repaired.out;
  // Finding nothing counts as a warning-like result of its own, and no empty archive is written
  // for it.
  EXPECT_EQ(repaired.exitCode, 1);
  EXPECT_FALSE(Exists("_RECONST.ZAB"));
  EXPECT_FALSE(Exists("_RECOVER.ZAB"));
}

TEST_F(RecordsTest, OldFormatIsNotRepaired) {
  {
    ArchiveBuilder old(Path("old.zab"));
    old.OldMain();
    old.OldFile("A.TXT", "hello");
    old.Close();
  }
  RunResult repaired = Zab({"r", "old"});
  EXPECT_TRUE(Contains(repaired.out, "Cannot repair archive with old format")) << repaired.out;
  EXPECT_FALSE(Exists("_RECONST.ZAB"));
  EXPECT_FALSE(Exists("_RECOVER.ZAB"));
}

TEST_F(RecordsTest, ExistingOutputIsAskedAbout) {
  MakeArchive();
  WriteFile("_RECONST.ZAB", "mine");
  // Refusing to overwrite must leave the user's own file as it was; the run with -y then replaces
  // it.
  RunResult kept = Zab({"r", "arc"}, Input("n"));
  EXPECT_TRUE(Contains(kept.out, "_RECONST.ZAB")) << kept.out;
  EXPECT_EQ(ReadFile("_RECONST.ZAB"), "mine");
  RunResult replaced = Zab({"r", "-y", "arc"});
  ASSERT_EQ(replaced.exitCode, 0) << replaced.out;
  ExpectFilesIntact("_RECONST.ZAB", "out");
}

}  // namespace
}  // namespace zab::test
