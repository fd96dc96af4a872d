// Tests of moving on to the next volume when reading (touches the real disk
// in a temporary directory).
#include "archive/volumes.h"

#include <gtest/gtest.h>

#include <string>

#include "archive/archive.h"
#include "archive/format.h"
#include "archive/opener.h"
#include "archive/reader_fixture.h"
#include "console/screen_io.h"

namespace zab::test {
namespace {

// Builds a three-part archive set in a scratch directory and checks what NextVolume leaves behind
// after each step from one part to the next. A test builds the set, opens the first part, and
// calls IdentifyArchive before NextVolume. The results are then read from the shared program_: the
// archive name, the open handle, the codec's remaining bytes and continuation flag. Console text
// is gathered in out_ by the base fixture and searched for the messages.
class VolumesTest : public ReaderTest {
 protected:
  // BIG.DAT split over set.zab, set.z00 and set.z01 (3 + 4 + 2 bytes); the
  // last volume also holds LAST.TXT.
  void BuildSet() {
    ArchiveBuilder first(Path("set.zab"));
    first.Main(kMainVolume);
    first.Stored("A.TXT", "alpha");
    // unpSize is the size of the whole file, 3 + 4 + 2 = 9, and is the same in all three parts;
    // the flags say on which side the data goes on.
    first.Stored("BIG.DAT", "abc", {.flags = kFileSplitAfter, .unpSize = 9});
    ArchiveBuilder second(Path("set.z00"));
    second.Main(kMainVolume);
    second.Stored("BIG.DAT", "defg", {.flags = kFileSplitBefore | kFileSplitAfter, .unpSize = 9});
    ArchiveBuilder third(Path("set.z01"));
    third.Main(kMainVolume);
    third.Stored("BIG.DAT", "hi", {.flags = kFileSplitBefore, .unpSize = 9});
    third.Stored("LAST.TXT", "omega");
  }

  std::string ReadData(size_t count) {
    std::string data(count, '\0');
    // Shrinks the buffer to the count really read, so a short read shows up as a text mismatch and
    // not as trailing zero bytes.
    data.resize(ReadOrDie(program_, program_.files.ArchiveHandle, data.data(), count));
    return data;
  }
};

TEST_F(VolumesTest, FollowsTheSplitFileThroughTheSet) {
  BuildSet();
  program_.options.Command = "X";
  Open("set.zab");
  ASSERT_EQ(IdentifyArchive(program_), kKindVolume);
  // Starts the count after the first volume, so its 3 bytes stay out and the two steps below must
  // add up to 4 + 2 = 6.
  program_.codec.packedFromLaterVolumes = 0;

  int handle = NextVolume(program_, 1);
  ASSERT_GT(handle, 0);
  EXPECT_EQ(program_.options.ArchiveName, Path("set.z00"));
  EXPECT_EQ(program_.files.ArchiveHandle, handle);
  EXPECT_EQ(program_.codec.unpackSourceHandle, handle);
  EXPECT_EQ(program_.codec.unpackRemaining, 4u);
  EXPECT_TRUE(program_.codec.continuesInNextVolume);
  EXPECT_EQ(ReadData(4), "defg");
  EXPECT_NE(out_.find("\n Extracting from " + Path("set.z00")), std::string::npos);
  EXPECT_NE(out_.find("\n     ...     BIG.DAT"), std::string::npos);

  ASSERT_GT(NextVolume(program_, 1), 0);
  EXPECT_EQ(program_.options.ArchiveName, Path("set.z01"));
  EXPECT_EQ(program_.codec.unpackRemaining, 2u);
  EXPECT_FALSE(program_.codec.continuesInNextVolume);
  EXPECT_EQ(program_.codec.packedFromLaterVolumes, 6u);
  EXPECT_EQ(ReadData(2), "hi");
  EXPECT_EQ(program_.archive.VolumeNumber, 2);
}

TEST_F(VolumesTest, ContinuationLineOnlyWhenTheCodecAsks) {
  BuildSet();
  program_.options.Command = "T";
  Open("set.zab");
  ASSERT_EQ(IdentifyArchive(program_), kKindVolume);
  // With 0 as the second argument the volume's own line still appears, but the "..." line for the
  // continued file must not.
  ASSERT_GT(NextVolume(program_, 0), 0);
  EXPECT_NE(out_.find("\n Testing archive " + Path("set.z00")), std::string::npos);
  EXPECT_EQ(out_.find("..."), std::string::npos);
}

TEST_F(VolumesTest, MissingVolumeOnAFixedDiskIsReportedAndCounted) {
  BuildSet();
  std::remove(Path("set.z00").c_str());
  Open("set.zab");
  ASSERT_EQ(IdentifyArchive(program_), kKindVolume);
  EXPECT_EQ(NextVolume(program_, 1), 0);
  // A failed step leaves no archive open and no handle for the codec to read from, besides
  // returning 0.
  EXPECT_EQ(program_.files.ArchiveHandle, kNoHandle);
  EXPECT_EQ(program_.codec.unpackSourceHandle, -1);
  EXPECT_NE(out_.find("\n Cannot find volume " + Path("set.z00")), std::string::npos);
}

TEST_F(VolumesTest, MissingVolumeWhereTheNameListFileLivesCannotBeChanged) {
  BuildSet();
  std::remove(Path("set.z00").c_str());
  // Puts the spilled name list in the same directory as the set, which is what adds the sentence
  // about temporary files to the message.
  program_.names.ListSpilled = 1;
  program_.names.ListFile = Path("$ZAB$_AA.AAA");
  Open("set.zab");
  ASSERT_EQ(IdentifyArchive(program_), kKindVolume);
  EXPECT_EQ(NextVolume(program_, 1), 0);
  EXPECT_NE(out_.find("\n Cannot find volume " + Path("set.z00") +
                      ". Cannot change disk with temporary files"),
            std::string::npos)
      << out_;
}

TEST_F(VolumesTest, NextVolumeThatIsNoArchiveIsABadArchive) {
  BuildSet();
  // Replaces the good second volume by text without an archive header: the file opens, but it
  // cannot be identified.
  ArchiveBuilder(Path("set.z00")).Raw("garbage, not a volume");
  Open("set.zab");
  ASSERT_EQ(IdentifyArchive(program_), kKindVolume);
  EXPECT_EQ(NextVolume(program_, 1), 0);
  EXPECT_NE(out_.find("Bad archive set.z00"), std::string::npos);
  // The file stays open for the caller to close.
  EXPECT_NE(program_.files.ArchiveHandle, kNoHandle);
}

TEST_F(VolumesTest, SelfExtractingFirstVolumeGoesOnInZ00) {
  BuildSet();
  {
    // The block ends the builder's life before set.exe is opened, as the return from BuildSet does
    // for the other volumes.
    ArchiveBuilder sfx(Path("set.exe"));
    sfx.SfxModule(700);
    sfx.Main(kMainVolume);
    sfx.Stored("BIG.DAT", "abc", {.flags = kFileSplitAfter, .unpSize = 9});
  }
  Open("set.exe");
  ASSERT_EQ(IdentifyArchive(program_), kKindVolume);
  ASSERT_GT(NextVolume(program_, 0), 0);
  EXPECT_EQ(program_.options.ArchiveName, Path("set.z00"));
}

TEST_F(VolumesTest, InsertDiskQuestionOkReturnsCancelEnds) {
  program_.options.ArchiveName = "/media/a/set.z00";
  auto& keys = UseScriptedKeys(program_.console);
  // One key answers one question: O is used up by the first call and C by the second, which leaves
  // the third without input.
  keys.PushKey('O');
  AskInsertDisk(program_);
  EXPECT_NE(out_.find("Insert disk with /media/a/set.z00"), std::string::npos);
  keys.PushKey('C');
  EXPECT_EQ(ExitCodeOf([&] { AskInsertDisk(program_); }), EXIT_BREAK);
  // No one left to answer: the same as Cancel, never a question for ever.
  EXPECT_EQ(ExitCodeOf([&] { AskInsertDisk(program_); }), EXIT_BREAK);
}

}  // namespace
}  // namespace zab::test
