// Whole-program runs of archive and file comments: c, cf and cw, -z on adding,
// standard input as the source, display by v, x and t, -c-, and comments kept
// through updates and deletes. Archives are damaged in place by hand.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "app/config.h"
#include "archive/blocks.h"
#include "archive/format.h"
#include "core/options.h"
#include "support/cli_harness.h"

namespace zab::test {
namespace {

// The match is exact and case-sensitive. BrokenCommentsGoToTheErrorLog depends on that to tell
// "Comment broken" from "File comment broken".
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Offsets in an archive without extractor module.
constexpr size_t kMainStart = 7;         // the main header, after the marker
// The 7 bytes of the marker and the 13 of the plain main header come first, so 7 + 13 = 20.
constexpr size_t kCommentStart = 20;     // the archive comment block
// The comment's own header takes 13 bytes, so its data begins at 20 + 13 = 33. Both comment
// offsets hold for a comment in the main header of an archive that starts at byte 0 of its file.
constexpr size_t kCommentData = 33;      // its packed data

// The helpers share fixed names in the scratch directory: the archive is arc.zab and its files are
// a.txt and b.txt. MakeArchive has to run before the other helpers, which expect those names and
// contents.
class CommentsTest : public CliTest {
 protected:
  // Writes the two source files and runs the a command with the switches placed ahead of the
  // archive name. If arc.zab is already there the run updates it instead of making a new one, so
  // tests that call this in a loop remove the archive first. A failed ASSERT here leaves just this
  // helper, and the calling test goes on.
  void MakeArchive(const std::vector<std::string>& switches = {}) {
    WriteFile("a.txt", "alpha alpha alpha\n");
    WriteFile("b.txt", "bravo bravo bravo\n");
    std::vector<std::string> args = {"a"};
    args.insert(args.end(), switches.begin(), switches.end());
    args.insert(args.end(), {"arc", "a.txt", "b.txt"});
    RunResult added = Zab(args);
    ASSERT_EQ(added.exitCode, 0) << added.out;
  }

  // The archive comment as cw writes it ("" when cw writes nothing).
  std::string WrittenComment() {
    // An archive without a comment makes cw exit with a nonzero code, which fails the expectation
    // below. Tests of an absent comment therefore run cw themselves.
    RunResult written = Zab({"cw", "-y", "arc", "written.txt"});
    EXPECT_EQ(written.exitCode, 0) << written.out;
    std::string text = Exists("written.txt") ? ReadFile("written.txt") : "";
    // Removed so that a later call can't read the text of an earlier one, and so that tests
    // comparing the directory listing don't find an extra file.
    if (Exists("written.txt")) std::remove(Path("written.txt").c_str());
    return text;
  }

  // Extracts into a directory named by the caller and compares both files with what MakeArchive
  // wrote. Give a new directory name on each call within a test, so that what is read comes from
  // this extraction and not from an earlier one. Other files in the archive are not looked at.
  void ExpectFilesIntact(const std::string& out) {
    // The slash at the end marks the last argument as the destination directory rather than the
    // name of a file to extract.
    RunResult extracted = Zab({"x", "-c-", "arc", out + "/"});
    ASSERT_EQ(extracted.exitCode, 0) << extracted.out;
    EXPECT_EQ(ReadFile(out + "/a.txt"), "alpha alpha alpha\n");
    EXPECT_EQ(ReadFile(out + "/b.txt"), "bravo bravo bravo\n");
  }

  // Rewrites the main header's flags with a fresh checksum.
  void SetMainFlags(uint16_t flags) {
    std::string bytes = ReadFile("arc.zab");
    auto* data = reinterpret_cast<uint8_t*>(bytes.data());
    MainHeader main = MainHeader::Decode(data + kMainStart);
    // The flags are replaced, not added to. An archive with a comment would lose its kMainComment
    // bit here although the comment block is still in the header, so this suits an archive made
    // without switches.
    main.HeadFlags = flags;
    // The checksum covers the flags, so it has to be computed after they are set and before the
    // header is encoded. With the old checksum the program would meet a damaged header, not a
    // locked archive.
    main.SetHeadCrc();
    main.Encode(data + kMainStart);
    WriteFile("arc.zab", bytes);
  }
};

TEST_F(CommentsTest, CommentFromFileShownByListExtractAndTestUnlessHidden) {
  WriteFile("note.txt", "First line\r\nSecond line\r\n");
  MakeArchive({"-znote.txt"});
  for (const char* command : {"v", "l", "x", "t"}) {
    std::vector<std::string> args = {command, "arc"};
    // x writes files, so it gets a directory of its own; the other three commands take the archive
    // name alone.
    if (std::string(command) == "x") args.push_back(std::string("out_") + command + "/");
    RunResult shown = Zab(args);
    ASSERT_EQ(shown.exitCode, 0) << command << shown.out;
    // Shown with the host's line ends, before the archive's own lines.
    EXPECT_TRUE(Contains(shown.out, "\nFirst line\nSecond line\n")) << command << shown.out;
    EXPECT_LT(shown.out.find("First line"), shown.out.find("arc.zab")) << command;

    // The switch goes in right behind the command, giving for example v -c- arc. For x the last
    // argument is still the destination, which the next line changes from out_x/ to hidden_x/ so
    // that the second extraction meets no existing files.
    args.insert(args.begin() + 1, "-c-");
    if (std::string(command) == "x") args.back() = std::string("hidden_") + command + "/";
    RunResult hidden = Zab(args);
    ASSERT_EQ(hidden.exitCode, 0) << command << hidden.out;
    EXPECT_FALSE(Contains(hidden.out, "First line")) << command << hidden.out;
  }
  // -c- hides the comment but cw still writes it, byte for byte.
  RunResult written = Zab({"cw", "-c-", "arc", "copy.txt"});
  EXPECT_EQ(written.exitCode, 0) << written.out;
  EXPECT_FALSE(Contains(written.out, "First line"));
  EXPECT_EQ(ReadFile("copy.txt"), "First line\r\nSecond line\r\n");
  ExpectFilesIntact("out");
}

TEST_F(CommentsTest, CommentFromStandardInputWrittenBackByteForByte) {
  MakeArchive();
  // Chosen to show any conversion on the way in or out: a tab, bytes above 0x7F, CR LF line ends
  // and a last line without one. It is 10 + 16 + 21 = 47 bytes long, which is the UnpSize expected
  // below.
  std::string text = "tab\there\r\nhigh \xB0\xB1\xB2 bytes\r\nlast line without end";
  RunOptions input;
  input.input = text;
  // -z without a name attached takes the comment from standard input.
  RunResult commented = Zab({"c", "-z", "arc"}, input);
  ASSERT_EQ(commented.exitCode, 0) << commented.out;
  EXPECT_TRUE(Contains(commented.out, "Read comment from stdin"));
  EXPECT_TRUE(Contains(commented.out, "Adding comment to arc.zab"));
  EXPECT_TRUE(Contains(commented.out, "Done"));
  EXPECT_EQ(WrittenComment(), text);

  // The main header holds the packed comment block: UnpVer 20, method '4'.
  std::string bytes = ReadFile("arc.zab");
  auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  MainHeader main = MainHeader::Decode(data + kMainStart);
  EXPECT_TRUE(main.HeadFlags & kMainComment);
  EXPECT_TRUE(main.HeadCrcMatches());
  CommentHeader comment = CommentHeader::Decode(data + kCommentStart);
  EXPECT_EQ(comment.HeadType, kCommentType);
  EXPECT_EQ(comment.UnpVer, 20);
  EXPECT_EQ(comment.Method, kMethodGood);
  EXPECT_EQ(comment.UnpSize, text.size());
  // The checksum in the comment header is taken over the unpacked text, so it can be compared with
  // the source directly.
  EXPECT_EQ(comment.CommCrc, LowCrc16(text.data(), text.size()));
  // The main header's size includes the comment block. A reader that steps over the header by
  // HeadSize thus lands on the first file block, with or without a comment.
  EXPECT_EQ(main.HeadSize, kMainHeaderSize + comment.HeadSize);
  ExpectFilesIntact("out");
}

TEST_F(CommentsTest, CommentEndsAtCtrlZAndLongSourceIsCut) {
  MakeArchive();
  struct Case {
    std::string source;
    std::string kept;
  };
  std::string longText;
  for (int i = 0; longText.size() < 70000; i++) longText += "line " + std::to_string(i) + "\r\n";
  // The first source is written as two literals because the a and f of "after" would otherwise be
  // read as further digits of the hex escape. In the second, byte 62000 falls inside a line: 5737
  // whole lines make 61997 bytes and the last 3 kept are "lin", so the cut goes by bytes and not
  // by lines.
  const Case cases[] = {
      {"before\x1A" "after", "before"},
      {longText, longText.substr(0, 62000)},
  };
  for (const Case& c : cases) {
    WriteFile("note.txt", c.source);
    // The archive is not made anew between the cases, so the second comment also has to replace
    // the first.
    RunResult commented = Zab({"c", "-znote.txt", "arc"});
    ASSERT_EQ(commented.exitCode, 0) << commented.out;
    EXPECT_EQ(WrittenComment(), c.kept);
  }
  // The archive still holds the long comment of the last case, so this checks that a comment of
  // the greatest length is shown too.
  RunResult listed = Zab({"v", "arc"});
  EXPECT_TRUE(Contains(listed.out, "line 100\n"));
  ExpectFilesIntact("out");
}

TEST_F(CommentsTest, EmptySourceDeletesCommentLeavingPlainArchive) {
  MakeArchive();
  const std::string plain = ReadFile("arc.zab");
  WriteFile("note.txt", "to be removed");
  ASSERT_EQ(Zab({"c", "-znote.txt", "arc"}).exitCode, 0);
  // Without this check the comparison at the end would also pass if no comment had ever been
  // added.
  ASSERT_NE(ReadFile("arc.zab"), plain);
  WriteFile("empty.txt", "");
  RunResult deleted = Zab({"c", "-zempty.txt", "arc"});
  ASSERT_EQ(deleted.exitCode, 0) << deleted.out;
  EXPECT_TRUE(Contains(deleted.out, "Deleting comment from arc.zab"));
  // The main header is back to 13 bytes, every file block copied unchanged.
  EXPECT_EQ(ReadFile("arc.zab"), plain);
  RunResult absent = Zab({"cw", "arc", "x.txt"});
  EXPECT_TRUE(Contains(absent.out, "Comment not present"));
  EXPECT_NE(absent.exitCode, 0);
  EXPECT_FALSE(Exists("x.txt"));
}

TEST_F(CommentsTest, ArchiveCommentSurvivesUpdateAndDelete) {
  for (const bool solid : {false, true}) {
    SCOPED_TRACE(solid ? "solid" : "plain");
    // On the second pass this removes the plain archive, as MakeArchive would otherwise update it
    // instead of making a solid one. On the first pass there is nothing to remove and the result
    // is ignored.
    std::remove(Path("arc.zab").c_str());
    WriteFile("note.txt", "kept through changes\r\n");
    MakeArchive(solid ? std::vector<std::string>{"-s", "-znote.txt"}
                      : std::vector<std::string>{"-znote.txt"});
    WriteFile("c.txt", "charlie charlie\n");
    // Adding a file and then deleting it rewrites the archive twice, and the comment has to come
    // through both without -z being given.
    RunResult updated = Zab({"a", "arc", "c.txt"});
    ASSERT_EQ(updated.exitCode, 0) << updated.out;
    EXPECT_EQ(WrittenComment(), "kept through changes\r\n");
    RunResult removed = Zab({"d", "arc", "c.txt"});
    ASSERT_EQ(removed.exitCode, 0) << removed.out;
    EXPECT_EQ(WrittenComment(), "kept through changes\r\n");
    ExpectFilesIntact(solid ? "out_solid" : "out_plain");

    // -z on an update replaces the comment and keeps the files.
    WriteFile("note2.txt", "replaced\r\n");
    // The contents stay the same, so ExpectFilesIntact can still compare against its fixed text
    // after a.txt has been replaced in the archive.
    WriteFile("a.txt", "alpha alpha alpha\n");
    RunResult replaced = Zab({"a", "-znote2.txt", "arc", "a.txt"});
    ASSERT_EQ(replaced.exitCode, 0) << replaced.out;
    EXPECT_EQ(WrittenComment(), "replaced\r\n");
    ExpectFilesIntact(solid ? "out_solid2" : "out_plain2");
    RunResult tested = Zab({"t", "arc"});
    EXPECT_EQ(tested.exitCode, 0) << tested.out;
  }
}

TEST_F(CommentsTest, FileCommentsShownByVerboseListAndExtract) {
  MakeArchive();
  WriteFile("fnote.txt", "about bravo\r\n");
  RunResult commented = Zab({"cf", "-zfnote.txt", "arc", "b.txt"});
  ASSERT_EQ(commented.exitCode, 0) << commented.out;
  EXPECT_TRUE(Contains(commented.out, "Adding comment to b.txt"));
  EXPECT_FALSE(Contains(commented.out, "Adding comment to a.txt"));

  RunResult listed = Zab({"v", "arc"});
  ASSERT_EQ(listed.exitCode, 0) << listed.out;
  size_t comment = listed.out.find("about bravo");
  ASSERT_NE(comment, std::string::npos) << listed.out;
  // The comment has to follow the line of the file it belongs to. The check after it makes sure it
  // isn't shown a second time.
  EXPECT_GT(comment, listed.out.find(" b.txt"));
  EXPECT_EQ(listed.out.find("about bravo", comment + 1), std::string::npos);
  RunResult tested = Zab({"t", "arc"});
  EXPECT_EQ(tested.exitCode, 0) << tested.out;
  EXPECT_TRUE(Contains(tested.out, "about bravo"));
  EXPECT_FALSE(Contains(Zab({"v", "-c-", "arc"}).out, "about bravo"));
  ExpectFilesIntact("out");

  // The comment block stands inside b.txt's header: stored, version 1.5.
  std::string bytes = ReadFile("arc.zab");
  size_t name = bytes.find("b.txt");
  ASSERT_NE(name, std::string::npos);
  auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  // The name follows the fixed part of the file header, so the header starts kFileHeaderSize bytes
  // before the place where the name was found.
  FileHeader header = FileHeader::Decode(data + name - kFileHeaderSize);
  EXPECT_TRUE(header.HeadFlags & kFileComment);
  // The checksum of a file header covers the name as well, so the name has to be passed in.
  EXPECT_TRUE(header.HeadCrcMatches("b.txt"));
  // The 5 is the length of "b.txt"; the comment block comes straight after the name.
  CommentHeader block = CommentHeader::Decode(data + name + 5);
  EXPECT_EQ(block.UnpVer, 15);
  EXPECT_EQ(block.Method, kMethodStore);
  EXPECT_EQ(bytes.substr(name + 5 + kCommentHeaderSize, block.UnpSize), "about bravo\r\n");
  // As with the archive comment, the block counts as part of the header that holds it: 32 + 5 + 13
  // + 13 = 63 bytes, the last 13 being the text with its CR LF.
  EXPECT_EQ(header.HeadSize, kFileHeaderSize + 5 + kCommentHeaderSize + block.UnpSize);

  // An empty source deletes it again.
  WriteFile("empty.txt", "");
  RunResult deleted = Zab({"cf", "-zempty.txt", "arc", "b.txt"});
  ASSERT_EQ(deleted.exitCode, 0) << deleted.out;
  EXPECT_TRUE(Contains(deleted.out, "Deleting comment from b.txt"));
  EXPECT_FALSE(Contains(Zab({"v", "arc"}).out, "about bravo"));
  ExpectFilesIntact("out2");
}

TEST_F(CommentsTest, LockedArchiveRefusedAndUnchanged) {
  MakeArchive();
  // The lock is set by hand after the archive is made, and the bytes are read after that, so the
  // comparison in the loop is with the locked archive.
  SetMainFlags(kMainLocked);
  const std::string before = ReadFile("arc.zab");
  WriteFile("note.txt", "not allowed");
  for (const char* command : {"c", "cf"}) {
    RunResult refused = Zab({command, "-znote.txt", "arc"});
    EXPECT_EQ(refused.exitCode, 4) << command << refused.out;
    EXPECT_TRUE(Contains(refused.out, "Cannot add comment to arc.zab")) << refused.out;
    EXPECT_EQ(ReadFile("arc.zab"), before) << command;
  }
  // The exact list shows that a refused command leaves no temporary archive behind.
  EXPECT_EQ(List(), (std::vector<std::string>{"a.txt", "arc.zab", "b.txt", "note.txt"}));
}

TEST_F(CommentsTest, BrokenCommentReportedAndFilesStillListed) {
  struct Case {
    const char* name;
    size_t offset;  // byte flipped
    const char* report;
  };
  // The two places give different reports. Byte 35 lies in the packed data, behind a comment
  // header that is still whole, so the text fails its check. Byte 27 lies in the comment header
  // itself, so that header fails before any text is unpacked.
  const Case cases[] = {
      {"packed data", kCommentData + 2, "Comment broken - skipped"},
      {"comment header", kCommentStart + 7, "Comment header broken"},  // UnpSize
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The archive is made again for each case, so that the damage of the first isn't still there
    // in the second.
    std::remove(Path("arc.zab").c_str());
    WriteFile("note.txt", "a comment that will be damaged, long enough to pack\r\n");
    MakeArchive({"-znote.txt"});
    std::string bytes = ReadFile("arc.zab");
    // Exclusive or with a nonzero value changes the byte whatever it was; 0x00, for instance,
    // becomes 0x55.
    bytes[c.offset] = static_cast<char>(bytes[c.offset] ^ 0x55);
    WriteFile("arc.zab", bytes);
    RunResult listed = Zab({"v", "arc"});
    EXPECT_TRUE(Contains(listed.out, c.report)) << listed.out;
    EXPECT_FALSE(Contains(listed.out, "will be damaged")) << listed.out;
    EXPECT_TRUE(Contains(listed.out, " a.txt")) << listed.out;
    EXPECT_TRUE(Contains(listed.out, " b.txt")) << listed.out;
    // A comment that fails its check must not reach a file either, so cw has to report failure and
    // create nothing.
    RunResult written = Zab({"cw", "-y", "arc", "w.txt"});
    EXPECT_NE(written.exitCode, 0);
    EXPECT_FALSE(Exists("w.txt"));
  }
}

TEST_F(CommentsTest, BrokenFileCommentReported) {
  MakeArchive();
  WriteFile("fnote.txt", "file note text\r\n");
  ASSERT_EQ(Zab({"cf", "-zfnote.txt", "arc", "a.txt"}).exitCode, 0);
  std::string bytes = ReadFile("arc.zab");
  size_t text = bytes.find("file note text");
  ASSERT_NE(text, std::string::npos);
  // File comments are stored unpacked, so the text can be found and changed in place. The length
  // stays the same and just the comment's own checksum stops matching.
  bytes[text] = 'F';
  WriteFile("arc.zab", bytes);
  RunResult listed = Zab({"v", "arc"});
  EXPECT_TRUE(Contains(listed.out, "File comment broken - skipped")) << listed.out;
  // The first letter is left out of the search because it was changed above; the rest would give
  // away a shown comment in either case.
  EXPECT_FALSE(Contains(listed.out, "ile note text")) << listed.out;
}

TEST_F(CommentsTest, ScreenCodesDrawnAsPlainText) {
  MakeArchive();
  // The codes clear the screen, set and reset a colour, and move the cursor to row 3, column 5. As
  // plain text that gives Hello on row 1, an empty row 2, and World on row 3 behind four spaces.
  std::string picture = "\x1B[2J\x1B[1;31mHello\x1B[0m\x1B[3;5HWorld\r\n";
  WriteFile("pic.txt", picture);
  ASSERT_EQ(Zab({"c", "-zpic.txt", "arc"}).exitCode, 0);
  RunResult listed = Zab({"v", "arc"});
  EXPECT_TRUE(Contains(listed.out, "\nHello\n\n    World\n")) << listed.out;
  EXPECT_FALSE(Contains(listed.out, "\x1B")) << listed.out;
  EXPECT_EQ(WrittenComment(), picture);  // cw keeps the codes
}

TEST_F(CommentsTest, WriteCommentDestinationRules) {
  WriteFile("note.txt", "text");
  MakeArchive({"-znote.txt"});
  RunResult noName = Zab({"cw", "arc"});
  EXPECT_TRUE(Contains(noName.out, "Destination file name required")) << noName.out;
  EXPECT_NE(noName.exitCode, 0);
  // A mask does not name one file to write to, so it is treated like a missing name.
  RunResult wildcard = Zab({"cw", "arc", "*.txt"});
  EXPECT_TRUE(Contains(wildcard.out, "Destination file name required")) << wildcard.out;
  RunResult written = Zab({"cw", "arc", "dest.txt"});
  EXPECT_EQ(written.exitCode, 0) << written.out;
  EXPECT_TRUE(Contains(written.out, "Write comment to dest.txt"));
  EXPECT_EQ(ReadFile("dest.txt"), "text");
}

// The destination of cw is the user's own path: written as given, through ".."
// and through a symlink the user made.
TEST_F(CommentsTest, WriteCommentToTheUsersOwnPath) {
  WriteFile("note.txt", "text");
  MakeArchive({"-znote.txt"});
  ASSERT_EQ(mkdir(Path("work").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(Path("real").c_str(), 0755), 0);
  // A relative link target is resolved from the directory holding the link, so ../real seen from
  // work/ is the real directory beside it.
  ASSERT_EQ(symlink("../real", Path("work/link").c_str()), 0);
  struct Case {
    const char* destination;  // as typed in work/
    const char* lands;        // from the scratch directory
  };
  // The directory new in the third case is not made by the test, so cw has to create it, and has
  // to do so behind the link. The fourth case goes through ".." and the link in one path.
  const Case cases[] = {
      {"../up.txt", "up.txt"},
      {"link/through.txt", "real/through.txt"},
      {"link/new/below.txt", "real/new/below.txt"},
      {"../work/link/again.txt", "real/again.txt"},
  };
  RunOptions inWork;
  inWork.cwd = Path("work");
  for (const Case& c : cases) {
    RunResult written = Zab({"cw", "../arc", c.destination}, inWork);
    EXPECT_EQ(written.exitCode, 0) << c.destination << written.out;
    EXPECT_TRUE(Contains(written.out, std::string("Write comment to ") + c.destination))
        << written.out;
    EXPECT_EQ(ReadFile(c.lands), "text") << c.destination;
  }
}

// The editor takes its keys from standard input here: Enter ends a line, F10
// (the xterm sequence) ends the comment, Esc cancels.
TEST_F(CommentsTest, TypedCommentsThroughTheEditor) {
  const std::string kF10 = "\x1B[21~";
  MakeArchive();
  RunOptions keys;
  // The backspace takes back the x and the e after it completes "second line". F10 comes without
  // Enter before it, so the comment expected below has no line end after its last line, while
  // Enter is stored as CR LF.
  keys.input = "first line\nsecond linx\b" "e" + kF10;
  RunResult typed = Zab({"c", "arc"}, keys);
  ASSERT_EQ(typed.exitCode, 0) << typed.out;
  EXPECT_TRUE(Contains(typed.out, "Enter comment for arc.zab. F10 - done. Esc - cancel."));
  EXPECT_TRUE(Contains(typed.out, "Adding comment to arc.zab"));
  EXPECT_EQ(WrittenComment(), "first line\r\nsecond line");

  // Esc: no change and no temporary archive left behind.
  const std::string before = ReadFile("arc.zab");
  // F10 begins with the same byte as Esc. Here nothing follows it, so it has to count as Esc
  // alone.
  keys.input = "never stored\x1B";
  RunResult cancelled = Zab({"c", "arc"}, keys);
  EXPECT_EQ(cancelled.exitCode, 0) << cancelled.out;
  EXPECT_FALSE(Contains(cancelled.out, "Adding comment to"));
  EXPECT_EQ(ReadFile("arc.zab"), before);
  EXPECT_EQ(List(), (std::vector<std::string>{"a.txt", "arc.zab", "b.txt"}));

  // F10 at once: an empty comment deletes the one there is.
  keys.input = kF10;
  RunResult emptied = Zab({"c", "arc"}, keys);
  EXPECT_EQ(emptied.exitCode, 0) << emptied.out;
  EXPECT_TRUE(Contains(emptied.out, "Deleting comment from arc.zab"));
  EXPECT_TRUE(Contains(Zab({"cw", "arc", "w.txt"}).out, "Comment not present"));

  // cf asks once per matching file.
  keys.input = "about a\n" + kF10;
  RunResult file = Zab({"cf", "arc", "a.txt"}, keys);
  ASSERT_EQ(file.exitCode, 0) << file.out;
  EXPECT_TRUE(Contains(file.out, "Enter comment for arc.zab:a.txt."));
  EXPECT_FALSE(Contains(file.out, ":b.txt"));
  EXPECT_TRUE(Contains(Zab({"v", "arc"}).out, "about a\n"));
  ExpectFilesIntact("out");
}

TEST_F(CommentsTest, DefaultCommentFileOfTheSetupGoesIntoNewArchivesOnly) {
  ConfigRecord record;
  record.DefaultCommentFile = Path("default.txt");
  // The test needs a name of at most 79 characters in the record. A scratch directory with a long
  // path stops here, not later with a comment that can't be found.
  ASSERT_LE(record.DefaultCommentFile.size(), 79u);
  ConfigImage image = EncodeConfig(record);
  WriteFile("home/ZAB.CFG", std::string(image.begin(), image.end()));
  WriteFile("default.txt", "made by the setup\r\n");
  // No -z is given, so the comment has to come from the setup, which must be in place before this
  // run.
  MakeArchive();
  EXPECT_EQ(WrittenComment(), "made by the setup\r\n");
  // An update keeps the archive's comment; the default file is not read again.
  WriteFile("default.txt", "changed later\r\n");
  WriteFile("c.txt", "charlie\n");
  RunResult updated = Zab({"a", "arc", "c.txt"});
  ASSERT_EQ(updated.exitCode, 0) << updated.out;
  EXPECT_FALSE(Contains(updated.out, "Read comment from"));
  EXPECT_EQ(WrittenComment(), "made by the setup\r\n");
  ExpectFilesIntact("out");
}

// Behind an extractor module every offset moves by the module's size.
TEST_F(CommentsTest, SelfExtractingArchiveKeepsModuleThroughComments) {
  // A stand-alone module is not needed: 200 bytes with MZ at the start and ZSFX at offset 28 are
  // accepted. The replacement puts 4 bytes in place of 4, so the size stays 200 and the main
  // header is expected at 200 + 7 = 207.
  std::string module(200, '\0');
  module[0] = 'M';
  module[1] = 'Z';
  module.replace(28, 4, "ZSFX");
  WriteFile("module.bin", module);
  WriteFile("a.txt", "alpha alpha alpha\n");
  // With a module the result is arc.exe although the name was given as arc, so the runs after this
  // one name the file in full.
  ASSERT_EQ(Zab({"a", "-sfxmodule.bin", "arc", "a.txt"}).exitCode, 0);
  RunOptions input;
  input.input = "sfx comment\r\n";
  ASSERT_EQ(Zab({"c", "-z", "arc.exe"}, input).exitCode, 0);
  input.input = "file comment\r\n";
  ASSERT_EQ(Zab({"cf", "-z", "arc.exe", "a.txt"}, input).exitCode, 0);
  // Both comment commands rewrite the archive, so the module has to be copied through twice
  // without a change.
  EXPECT_EQ(ReadFile("arc.exe").substr(0, module.size()), module);
  RunResult listed = Zab({"v", "arc.exe"});
  EXPECT_TRUE(Contains(listed.out, "sfx comment\n")) << listed.out;
  EXPECT_TRUE(Contains(listed.out, "file comment\n")) << listed.out;
  EXPECT_TRUE(Contains(listed.out, "SFX Archive arc.exe")) << listed.out;
  RunResult tested = Zab({"t", "arc.exe"});
  EXPECT_EQ(tested.exitCode, 0) << tested.out;
  RunResult written = Zab({"cw", "arc.exe", "w.txt"});
  EXPECT_EQ(ReadFile("w.txt"), "sfx comment\r\n");
}

// The comment stands in the first volume only, and counts against its size.
TEST_F(CommentsTest, CommentInFirstVolumeOfNewVolumeSet) {
  std::string data;
  // The product stays below the limit of a 32-bit int: the largest i is 249999, and 249999 times
  // 7919 is about 1.98 billion.
  for (int i = 0; data.size() < 250000; i++) data += static_cast<char>((i * 7919) >> 3);
  WriteFile("big.bin", data);
  WriteFile("note.txt", "volume comment\r\n");
  // -v100 means volumes of 100000 bytes. With -m0 the data is stored, so 250000 bytes are sure to
  // need more than one volume.
  RunResult added = Zab({"a", "-v100", "-m0", "-znote.txt", "vol", "big.bin"});
  ASSERT_EQ(added.exitCode, 0) << added.out;
  // The exact size shows that the comment takes its room from the file data and does not push the
  // volume past the limit.
  EXPECT_EQ(ReadFile("vol.zab").size(), 100000u);
  for (const char* name : {"vol.zab", "vol.z00"}) {
    std::string bytes = ReadFile(name);
    MainHeader main = MainHeader::Decode(reinterpret_cast<const uint8_t*>(bytes.data()) + kMainStart);
    EXPECT_EQ((main.HeadFlags & kMainComment) != 0, std::string(name) == "vol.zab") << name;
    EXPECT_TRUE(main.HeadFlags & kMainVolume) << name;
  }
  // The listing goes on through the later volumes, and the comment still has to appear just once.
  RunResult listed = Zab({"l", "-v", "vol"});
  size_t first = listed.out.find("volume comment");
  ASSERT_NE(first, std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.find("volume comment", first + 1), std::string::npos);
  RunResult extracted = Zab({"x", "vol", "out/"});
  ASSERT_EQ(extracted.exitCode, 0) << extracted.out;
  EXPECT_EQ(ReadFile("out/big.bin"), data);
}

TEST_F(CommentsTest, BrokenCommentsGoToTheErrorLog) {
  ConfigRecord record;
  record.LogErrors = 1;
  ConfigImage image = EncodeConfig(record);
  WriteFile("home/ZAB.CFG", std::string(image.begin(), image.end()));
  WriteFile("note.txt", "a comment that will be damaged, long enough to pack\r\n");
  MakeArchive({"-znote.txt"});
  WriteFile("fnote.txt", "file note text\r\n");
  ASSERT_EQ(Zab({"cf", "-zfnote.txt", "arc", "a.txt"}).exitCode, 0);
  std::string bytes = ReadFile("arc.zab");
  // The offset is still right after cf, because a file comment sits in a file header, behind the
  // main header and its comment.
  bytes[kCommentData + 2] = static_cast<char>(bytes[kCommentData + 2] ^ 0x55);
  bytes[bytes.find("file note text")] = 'F';
  WriteFile("arc.zab", bytes);
  Zab({"v", "arc"});
  ASSERT_TRUE(Exists("home/ZAB.LOG"));
  std::string log = ReadFile("home/ZAB.LOG");
  // The capital C keeps the two checks apart: "File comment broken" does not contain this text.
  EXPECT_TRUE(Contains(log, "Comment broken")) << log;
  EXPECT_TRUE(Contains(log, "File comment broken")) << log;
}

// The oldest format keeps a stored archive comment as a length and the text.
TEST_F(CommentsTest, OldestFormatCommentShownAndNotChanged) {
  const std::string text = "old style note\r\n";
  std::string bytes = "QJ~^";
  // The 7 is the marker of 4 bytes, the size of 2 and the flags of 1; 2 more hold the comment's
  // length. With 16 bytes of text the header is 7 + 2 + 16 = 25 bytes, written low byte first.
  const uint16_t headSize = static_cast<uint16_t>(7 + 2 + text.size());
  bytes += static_cast<char>(headSize & 0xFF);
  bytes += static_cast<char>(headSize >> 8);
  bytes += static_cast<char>(kMainComment);  // Flags: comment present, not packed
  bytes += static_cast<char>(text.size());
  // The high byte of the comment's length, zero because the text is shorter than 256 bytes.
  bytes += '\0';
  bytes += text;
  WriteFile("old.zab", bytes);
  RunResult listed = Zab({"l", "old"});
  EXPECT_TRUE(Contains(listed.out, "\nold style note\n")) << listed.out;
  RunResult written = Zab({"cw", "old", "w.txt"});
  EXPECT_EQ(ReadFile("w.txt"), text);
  WriteFile("note.txt", "new");
  // A comment in this format can be read but not replaced: the command ends with the same code 4
  // as for a locked archive and leaves the file's bytes as they were.
  RunResult refused = Zab({"c", "-znote.txt", "old"});
  EXPECT_EQ(refused.exitCode, 4) << refused.out;
  EXPECT_EQ(ReadFile("old.zab"), bytes);
}

}  // namespace
}  // namespace zab::test
