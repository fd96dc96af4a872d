// Block records: golden header bytes, round trips, checksums, name rules, oldest format.
#include "archive/blocks.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "codec/crc.h"

namespace zab {
namespace {

// Encode gets only a pointer and no length, so Record::kSize must cover all the bytes it writes;
// with a smaller value it would run past the end of the vector. Returning a vector lets the tests
// compare a whole record with one EXPECT_EQ.
template <typename Record>
std::vector<uint8_t> EncodeOf(const Record& record) {
  std::vector<uint8_t> bytes(Record::kSize);
  record.Encode(bytes.data());
  return bytes;
}

TEST(Blocks, LittleEndianHelpers) {
  uint8_t bytes[4];
  // The value is laid down as 78 56 34 12, so the first and the last byte are enough to tell this
  // order from the reverse one.
  PutLe32(bytes, 0x12345678u);
  EXPECT_EQ(bytes[0], 0x78);
  EXPECT_EQ(bytes[3], 0x12);
  EXPECT_EQ(GetLe32(bytes), 0x12345678u);
  PutLe16(bytes, 0xBEEF);
  EXPECT_EQ(bytes[0], 0xEF);
  EXPECT_EQ(GetLe16(bytes), 0xBEEF);
}

TEST(Blocks, MarkerBytes) {
  uint8_t bytes[7];
  MarkerBlock::Encode(bytes);
  const uint8_t expected[7] = {0x5A, 0x61, 0x62, 0x21, 0x1A, 0x07, 0x00};
  // Both arrays are copied into vectors because EXPECT_EQ on plain arrays would compare their
  // addresses, not their bytes.
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 7), std::vector<uint8_t>(expected, expected + 7));
  EXPECT_TRUE(MarkerBlock::Matches(expected));
  uint8_t damaged[7] = {0x5A, 0x61, 0x62, 0x21, 0x1A, 0x07, 0x01};  // last byte changed
  EXPECT_FALSE(MarkerBlock::Matches(damaged));
}

// A new archive's main header, plain and solid.
TEST(Blocks, MainHeaderGoldenBytes) {
  MainHeader plain;
  plain.SetHeadCrc();
  EXPECT_EQ(plain.HeadCrc, 0x90CF);
  // HeadCrc 0x90CF comes first, low byte first, as CF 90. Then follow type 0x73, two zero flag
  // bytes and HeadSize 0x0D, which is 13, the length of the record itself. The last six bytes are
  // Reserved1 and AuthPos, both zero.
  EXPECT_EQ(EncodeOf(plain), (std::vector<uint8_t>{0xCF, 0x90, 0x73, 0x00, 0x00, 0x0D, 0x00, 0x00,
                                                   0x00, 0x00, 0x00, 0x00, 0x00}));

  MainHeader solid;
  solid.HeadFlags = kMainSolid;
  // The checksum is computed from the fields as they stand at this moment, so it has to come after
  // the flag is set. The one changed flag byte, 08, turns the first two bytes from CF 90 into 3B
  // D0.
  solid.SetHeadCrc();
  EXPECT_EQ(EncodeOf(solid), (std::vector<uint8_t>{0x3B, 0xD0, 0x73, 0x08, 0x00, 0x0D, 0x00, 0x00,
                                                   0x00, 0x00, 0x00, 0x00, 0x00}));
}

TEST(Blocks, MainHeaderRoundTripAndCrcCoverage) {
  MainHeader header;
  header.HeadFlags = kMainComment | kMainAuth | kMainLocked;
  // The size announced is 66, yet EncodeOf still yields the 13 fixed bytes: HeadSize also counts
  // what follows the header, and that is not part of the record.
  header.HeadSize = 13 + 13 + 40;
  header.Reserved1 = 0xA55A;
  header.AuthPos = 0x01020304;
  header.SetHeadCrc();
  std::vector<uint8_t> bytes = EncodeOf(header);
  MainHeader decoded = MainHeader::Decode(bytes.data());
  // Encoding the decoded header again must give the same bytes, which shows that Decode loses no
  // field, the stored HeadCrc included.
  EXPECT_EQ(EncodeOf(decoded), bytes);
  EXPECT_TRUE(decoded.HeadCrcMatches());
  // Every covered byte counts: change one field at a time.
  decoded.AuthPos ^= 0x80000000u;
  EXPECT_FALSE(decoded.HeadCrcMatches());
  // Decoding afresh undoes the AuthPos change, so that the next mismatch can come only from
  // Reserved1.
  decoded = MainHeader::Decode(bytes.data());
  decoded.Reserved1 = 0;
  EXPECT_FALSE(decoded.HeadCrcMatches());
}

// A stored file A.TXT holding "hello", time 0, attributes 0x20.
TEST(Blocks, FileHeaderGoldenBytes) {
  const std::string data = "hello";
  const std::string name = "A.TXT";
  FileHeader header;
  // HeadSize counts the name as well: 32 + 5 = 37, the 0x25 in the expected bytes.
  header.HeadSize = static_cast<uint16_t>(kFileHeaderSize + name.size());
  header.PackSize = 5;
  header.UnpSize = 5;
  // The CRC-32 runs from an all-ones start value and is inverted at the end. Crc32 does neither by
  // itself, so the caller supplies the start and the complement.
  header.FileCrc = ~Crc32(0xFFFFFFFFu, data.data(), data.size());
  header.FileTime = 0;
  header.UnpVer = 20;
  header.Method = kMethodStore;
  header.NameSize = static_cast<uint16_t>(name.size());
  header.FileAttr = kAttrDosArchive;
  header.SetHeadCrc(name);
  EXPECT_EQ(header.FileCrc, 0x3610A686u);
  EXPECT_EQ(header.HeadCrc, 0x8F73);

  std::vector<uint8_t> bytes = EncodeOf(header);
  // Encode writes just the 32 fixed bytes. The name follows them in the stored block but is no
  // field of the record, which is also why SetHeadCrc and HeadCrcMatches take it as an argument.
  bytes.insert(bytes.end(), name.begin(), name.end());
  // The bytes 00 80 after type 0x74 are HeadFlags 0x8000, which this test never sets: a new
  // FileHeader starts with it. PackSize comes right after HeadSize, where a long block has its
  // AddSize.
  const std::vector<uint8_t> expected = {0x73, 0x8F, 0x74, 0x00, 0x80, 0x25, 0x00, 0x05, 0x00, 0x00,
                                         0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x86, 0xA6, 0x10, 0x36,
                                         0x00, 0x00, 0x00, 0x00, 0x14, 0x30, 0x05, 0x00, 0x20, 0x00,
                                         0x00, 0x00, 0x41, 0x2E, 0x54, 0x58, 0x54};
  EXPECT_EQ(bytes, expected);

  FileHeader decoded = FileHeader::Decode(expected.data());
  EXPECT_EQ(EncodeOf(decoded), std::vector<uint8_t>(expected.begin(), expected.begin() + 32));
  EXPECT_TRUE(decoded.HeadCrcMatches(name));
  EXPECT_FALSE(decoded.HeadCrcMatches("A.TXU"));  // the name is covered
}

// A name longer than 79 bytes is read cut to 79, so its checksum no longer matches.
TEST(Blocks, LongNameReadCutAndChecksumFails) {
  std::string longName(100, 'N');
  FileHeader header;
  header.NameSize = 100;
  header.HeadSize = static_cast<uint16_t>(kFileHeaderSize + longName.size());
  // The checksum is taken while NameSize is still 100 and over all 100 letters, as a writer
  // without the limit would have done.
  header.SetHeadCrc(longName);
  std::string read =
      NameFromStored(reinterpret_cast<const uint8_t*>(longName.data()), header.NameSize);
  EXPECT_EQ(read.size(), kMaxNameSize);
  header.NameSize = static_cast<uint16_t>(read.size());  // as the reader stores it back
  // Two covered things now differ from what was summed: the NameSize field is 79 instead of 100,
  // and 21 letters of the name are gone.
  EXPECT_FALSE(header.HeadCrcMatches(read));
}

TEST(Blocks, FileHeaderCommentNotCovered) {
  // The checksum covers the 30 fixed bytes and the name, never what follows.
  FileHeader header;
  header.NameSize = 1;
  header.HeadSize = 32 + 1 + 13 + 4;  // name and a comment block
  header.HeadFlags |= kFileComment;
  uint16_t crc = header.ComputeHeadCrc("X");
  uint8_t bytes[32];
  header.Encode(bytes);
  // The sum starts at byte 2 because the first two bytes hold the checksum itself, which leaves 32
  // - 2 = 30. The uninverted result is carried into the next call, so the header and the name
  // count as one run of bytes.
  uint32_t byHand = Crc32(0xFFFFFFFFu, bytes + 2, 30);
  byHand = Crc32(byHand, "X", 1);
  // The complement is taken once, after the last piece, and the low 16 bits of it are what the
  // header stores.
  EXPECT_EQ(crc, static_cast<uint16_t>(~byHand));
}

TEST(Blocks, DictionaryBitsAndDirectory) {
  FileHeader header;
  for (int d = 0; d <= 7; d++) {
    // The same header is used in every round, so the setter must clear the earlier value first:
    // going from 1 to 2 by setting bits alone would give 3.
    header.SetDictionaryBits(d);
    EXPECT_EQ(header.DictionaryBits(), d);
    // The value 7 is no dictionary size but the mark of a directory entry.
    EXPECT_EQ(header.IsDirectoryEntry(), d == 7);
    EXPECT_TRUE(header.HeadFlags & kLongBlock);  // the other bits stay
  }
  EXPECT_EQ(header.HeadFlags, kLongBlock | kFileDictMask);
}

TEST(Blocks, ForeignHostAttributes) {
  struct Case {
    uint8_t hostOs;
    int dictionary;
    uint32_t attrIn;
    uint32_t attrOut;
  };
  // For a foreign host the dictionary value decides between file and directory, not FileAttr: the
  // last row brings 0x10 but has dictionary 0, so it becomes 0x20.
  const Case cases[] = {
      {0, 0, 0x27, 0x27},    // MS-DOS keeps its attributes
      {1, 0, 0x03, 0x03},    // OS/2 too
      {2, 0, 0x21, 0x21},    // 32-bit Windows too
      {3, 0, 0x81FF, 0x20},  // other systems: archive only
      {3, 0, 0x81B4, 0x20},  // 0664: group write and read are not DOS bits
      {3, 7, 0x41ED, 0x10},  // ... or directory for a directory entry
      {200, 0, 0x10, 0x20},
  };
  for (const Case& c : cases) {
    FileHeader header;
    header.HostOs = c.hostOs;
    header.SetDictionaryBits(c.dictionary);
    header.FileAttr = c.attrIn;
    EXPECT_EQ(header.DosAttributes(), c.attrOut) << "HostOs " << int{c.hostOs};
    EXPECT_EQ(header.FileAttr, c.attrIn);  // the stored value stays for a rewrite
    // A mode's group-write bit (0x10) is no directory, its group-execute (0x08) no label.
    if (c.hostOs == 3 && c.dictionary != 7) {
      // Of the two modes that get here, 0x81FF has both bits of this mask set and 0x81B4 has 0x10,
      // so passing the low byte through would fail.
      EXPECT_EQ(header.DosAttributes() & 0x18, 0u);
    }
  }
}

TEST(Blocks, BlockHeaderDecode) {
  // HeadCrc 1234, type 0x77, flags 0x8000, HeadSize 20, AddSize 0x01000000.
  const uint8_t longBlock[11] = {0x34, 0x12, 0x77, 0x00, 0x80, 0x14, 0x00, 0x00, 0x00, 0x00, 0x01};
  auto header = BlockHeader::Decode(longBlock, sizeof longBlock);
  // The result is dereferenced below, so an empty one has to stop the test here.
  ASSERT_TRUE(header);
  EXPECT_EQ(header->HeadCrc, 0x1234);
  EXPECT_EQ(header->HeadType, 0x77);
  EXPECT_EQ(header->AddSize, 0x01000000u);
  EXPECT_EQ(header->BlockLength(), 20u + 0x01000000u);
  // Flag 0x8000 adds the four AddSize bytes to the seven fixed ones.
  EXPECT_EQ(header->EncodedSize(), 11u);
  uint8_t again[11];
  header->Encode(again);
  EXPECT_EQ(std::vector<uint8_t>(again, again + 11),
            std::vector<uint8_t>(longBlock, longBlock + 11));

  // The AddSize flag needs all 11 bytes; without it 7 do.
  EXPECT_FALSE(BlockHeader::Decode(longBlock, 10));
  EXPECT_FALSE(BlockHeader::Decode(longBlock, 6));
  // The flags are 0x4000, without 0x8000, so no AddSize is read and the block is as long as its
  // HeadSize, 0x0E.
  const uint8_t shortBlock[7] = {0, 0, 0x76, 0x00, 0x40, 0x0E, 0x00};
  auto plain = BlockHeader::Decode(shortBlock, 7);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->BlockLength(), 14u);

  // Largest sizes do not wrap around.
  BlockHeader huge;
  huge.HeadFlags = kLongBlock;
  huge.HeadSize = 0xFFFF;
  huge.AddSize = 0xFFFFFFFFu;
  // The sum is 0x10000FFFE, which needs more than 32 bits; 32-bit arithmetic would give 0xFFFE.
  // The ull suffixes keep the expected value itself from wrapping.
  EXPECT_EQ(huge.BlockLength(), 0xFFFFull + 0xFFFFFFFFull);
}

TEST(Blocks, CommentAuthProtectRoundTrips) {
  CommentHeader comment;
  comment.HeadSize = 13 + 7;
  comment.UnpSize = 7;
  comment.UnpVer = kArchiveCommentVer;
  comment.Method = kArchiveCommentMethod;
  comment.CommCrc = LowCrc16("comment", 7);
  comment.SetHeadCrc();
  auto commentBytes = EncodeOf(comment);
  EXPECT_EQ(commentBytes[2], 0x75);
  EXPECT_EQ(commentBytes[9], 20);
  EXPECT_EQ(commentBytes[10], 0x34);
  CommentHeader commentBack = CommentHeader::Decode(commentBytes.data());
  EXPECT_EQ(EncodeOf(commentBack), commentBytes);
  EXPECT_TRUE(commentBack.HeadCrcMatches());
  // The checksum leaves out its own two bytes: 13 - 2 = 11. The same rule gives 12 for the 14-byte
  // auth header and 24 for the 26-byte protect header below.
  EXPECT_EQ(comment.HeadCrc, LowCrc16(commentBytes.data() + 2, 11));

  AuthHeader auth;
  auth.AvCrc = 0xDEADBEEF;
  auth.SetHeadCrc();
  auto authBytes = EncodeOf(auth);
  EXPECT_EQ(authBytes[3], 0x00);
  EXPECT_EQ(authBytes[4], 0x40);  // HeadFlags 0x4000
  // A new AuthHeader already has this size, 319, which is its 14 encoded bytes and 305 more after
  // them.
  EXPECT_EQ(GetLe16(authBytes.data() + 5), 14 + 305);
  EXPECT_EQ(auth.HeadCrc, LowCrc16(authBytes.data() + 2, 12));
  EXPECT_EQ(EncodeOf(AuthHeader::Decode(authBytes.data())), authBytes);

  ProtectHeader protect;
  protect.RecSectors = 2;
  protect.TotalBlocks = 100;
  // Two sectors of 512 bytes and two bytes for each of the 100 blocks make 1224.
  protect.DataSize = 2 * 512 + 2 * 100;
  protect.SetHeadCrc();
  auto protectBytes = EncodeOf(protect);
  EXPECT_EQ(GetLe16(protectBytes.data() + 3), 0xC000);
  // The mark fills the last eight of the 26 bytes, from 18 on, and so lies inside the checksummed
  // range.
  EXPECT_EQ(std::string(protectBytes.begin() + 18, protectBytes.end()), "Protect!");
  EXPECT_EQ(protect.HeadCrc, LowCrc16(protectBytes.data() + 2, 24));
  ProtectHeader protectBack = ProtectHeader::Decode(protectBytes.data());
  EXPECT_TRUE(protectBack.MarkMatches());
  EXPECT_TRUE(protectBack.HeadCrcMatches());
  // The protect header is a long block: its DataSize is the AddSize.
  auto asBlock = BlockHeader::Decode(protectBytes.data(), protectBytes.size());
  ASSERT_TRUE(asBlock);
  EXPECT_EQ(asBlock->BlockLength(), 26u + protect.DataSize);
}

TEST(Blocks, NameRules) {
  auto read = [](const std::string& stored) {
    return NameFromStored(reinterpret_cast<const uint8_t*>(stored.data()), stored.size());
  };
  EXPECT_EQ(read("DIR/SUB/A.TXT"), "DIR\\SUB\\A.TXT");
  EXPECT_EQ(read("DIR\\A.TXT"), "DIR\\A.TXT");
  // The explicit length 5 puts the NUL and the two letters behind it into the string; from the
  // literal alone std::string would stop at "AB" and the cut would not be tested.
  EXPECT_EQ(read(std::string("AB\0CD", 5)), "AB");  // never a NUL inside a name
  EXPECT_EQ(read(std::string(79, 'x')).size(), 79u);
  EXPECT_EQ(read(std::string(80, 'x')).size(), 79u);
  EXPECT_EQ(StoredNameFrom("a/b/c.txt"), "a\\b\\c.txt");
  // Reading cuts a name that is too long without complaint, while this check, meant for a name
  // about to be stored, refuses it: 79 bytes pass, 80 do not.
  EXPECT_TRUE(NameFitsHeader(std::string(79, 'x')));
  EXPECT_FALSE(NameFitsHeader(std::string(80, 'x')));
  EXPECT_FALSE(NameFitsHeader(""));
}

TEST(Blocks, OldestFormatHeaders) {
  // Main header: "QJ~^", HeadSize 7, Flags 0x0A (comment, solid).
  const uint8_t main[7] = {'Q', 'J', '~', '^', 0x07, 0x00, 0x0A};
  EXPECT_TRUE(HasOldSignature(main));
  OldMainHeader oldMain = OldMainHeader::Decode(main);
  EXPECT_EQ(oldMain.HeadSize, 7);
  // The conversion keeps HeadSize 7, the length of the old header, although a MainHeader encodes
  // to 13 bytes.
  MainHeader converted = oldMain.ToMainHeader();
  EXPECT_EQ(converted.HeadFlags, 0x0A);
  EXPECT_EQ(converted.HeadSize, 7);
  EXPECT_EQ(converted.HeadType, 0x73);

  const uint8_t file[21] = {
      0x10, 0x00, 0x00, 0x00,  // PackSize 16
      0x20, 0x00, 0x00, 0x00,  // UnpSize 32
      0x56, 0x05,              // FileCrc 0x0556
      0x1A, 0x00,              // HeadSize 26 = 21 + 5
      0x21, 0x43, 0x65, 0x87,  // FileTime
      0x21,                    // FileAttr
      0x04,                    // Flags: encrypted
      0x02,                    // UnpVer: 2 means 1.3
      0x05,                    // NameSize
      0x03,                    // Method 3
  };
  OldFileHeader oldFile = OldFileHeader::Decode(file);
  EXPECT_TRUE(oldFile.IsValid());
  EXPECT_EQ(oldFile.BlockLength(), 26u + 16u);
  FileHeader header = oldFile.ToFileHeader();
  EXPECT_EQ(header.HeadType, 0x74);
  // The old flag 0x04 is carried over and 0x8000 is added, since the new header counts its packed
  // data as the long block's extra size.
  EXPECT_EQ(header.HeadFlags, 0x8004);
  EXPECT_EQ(header.HeadSize, 26);
  EXPECT_EQ(header.PackSize, 16u);
  EXPECT_EQ(header.UnpSize, 32u);
  EXPECT_EQ(header.HostOs, 0);
  EXPECT_EQ(header.FileCrc, 0x0556u);
  EXPECT_EQ(header.FileTime, 0x87654321u);
  EXPECT_EQ(header.UnpVer, 13);
  // Old method numbers start at 0 and the newer ones at 0x30, so 3 becomes 0x33.
  EXPECT_EQ(header.Method, 0x33);
  EXPECT_EQ(header.NameSize, 5);
  EXPECT_EQ(header.FileAttr, 0x21u);
  oldFile.UnpVer = 7;
  EXPECT_EQ(oldFile.ToFileHeader().UnpVer, 10);  // any other value is 1.0
}

TEST(Blocks, OldestFormatRules) {
  // This header passes every rule, and each case below changes a copy of it, so a refusal comes
  // from the change named in that case.
  OldFileHeader good;
  good.HeadSize = 21 + 5;
  good.NameSize = 5;
  good.UnpVer = 2;
  ASSERT_TRUE(good.IsValid());
  struct Case {
    const char* what;
    void (*change)(OldFileHeader&);
    bool valid;
  };
  const Case cases[] = {
      {"HeadSize below 22",
       [](OldFileHeader& h) {
         h.HeadSize = 21;
         // With NameSize 0 the sum rule still holds, 21 + 0 = 21, so only the lower limit of 22
         // can refuse this header.
         h.NameSize = 0;
       },
       false},
      {"HeadSize not 21 + NameSize", [](OldFileHeader& h) { h.HeadSize = 40; }, false},
      {"comment flag allows any HeadSize",
       [](OldFileHeader& h) {
         h.Flags = 0x08;
         h.HeadSize = 40;
       },
       true},
      {"comment flag still needs 22",
       [](OldFileHeader& h) {
         h.Flags = 0x08;
         h.HeadSize = 21;
       },
       false},
      {"UnpVer 0", [](OldFileHeader& h) { h.UnpVer = 0; }, false},
      {"UnpVer 20", [](OldFileHeader& h) { h.UnpVer = 20; }, true},
      {"UnpVer 21", [](OldFileHeader& h) { h.UnpVer = 21; }, false},
      {"NameSize 80",
       [](OldFileHeader& h) {
         h.NameSize = 80;
         // HeadSize moves along, 21 + 80 = 101, to keep the sum rule satisfied and test the
         // NameSize limit alone. The limit here is 80, one more than NameFitsHeader allows.
         h.HeadSize = 101;
       },
       true},
      {"NameSize 81",
       [](OldFileHeader& h) {
         h.NameSize = 81;
         h.HeadSize = 102;
       },
       false},
      {"Method 7", [](OldFileHeader& h) { h.Method = 7; }, true},
      {"Method 8", [](OldFileHeader& h) { h.Method = 8; }, false},
  };
  for (const Case& c : cases) {
    OldFileHeader header = good;
    c.change(header);
    EXPECT_EQ(header.IsValid(), c.valid) << c.what;
  }
}

TEST(Blocks, SelfExtractorSignatures) {
  std::vector<uint8_t> exe(64, 0);
  exe[0] = 'M';
  exe[1] = 'Z';
  EXPECT_FALSE(IsSfxExecutable(exe.data(), exe.size()));  // no ZSFX at 28
  exe[28] = 'Z';
  exe[29] = 'S';
  exe[30] = 'F';
  exe[31] = 'X';
  EXPECT_TRUE(IsSfxExecutable(exe.data(), exe.size()));
  // The last letter of ZSFX is at byte 31, so at least 32 bytes are needed; with 31 it must not be
  // read.
  EXPECT_FALSE(IsSfxExecutable(exe.data(), 31));

  // A part of a signature does not stop the search; the first whole one counts.
  std::string buffer = "xxZabyyQJ~zzZab!Zab!QJ~^";
  // The pieces at 2 and 7 lack their last character. The first whole signature starts at 12; those
  // at 16 and 20 come later and do not count.
  auto found = FindArchiveSignature(reinterpret_cast<const uint8_t*>(buffer.data()), buffer.size());
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, 12u);
  std::string old = "....QJ~^";
  found = FindArchiveSignature(reinterpret_cast<const uint8_t*>(old.data()), old.size());
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, 4u);
  std::string none = "Zab";
  EXPECT_FALSE(FindArchiveSignature(reinterpret_cast<const uint8_t*>(none.data()), none.size()));
  EXPECT_EQ(kSfxSearchSize, 32752u);
}

}  // namespace
}  // namespace zab
