// The data paths on byte buffers: volumes, cipher blocks, CRC, copy loops, capture mode.
#include "codec/data_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "codec/crc.h"
#include "codec/packer20.h"

namespace zab {
namespace {

// Runs the read and write paths of CodecIo on byte vectors instead of files. MemoryHooks stands
// behind a CodecIo: it serves the pack source and the archive volumes, collects what is written
// and counts calls. Both work on the same CodecIo fields, so a volume change in the hooks alters
// what the next read or write sees. A test creates the CodecIo, then its hooks, sets sizes,
// volumes and cipher key, and only then calls a read, a write or a whole copy, pack or unpack.
// Bytes gives repeatable test data: the same size and seed yield the same bytes.
std::vector<uint8_t> Bytes(size_t size, uint32_t seed) {
  std::vector<uint8_t> data(size);
  for (size_t i = 0; i < size; i++) {
    seed = seed * 1103515245u + 12345u;
    data[i] = static_cast<uint8_t>(seed >> 16);
  }
  return data;
}

// CodecIo keeps the running CRC without the final complement, so tests compare this value with
// ~io.unpackCrc or ~io.packCrc.
uint32_t FinalCrc(const std::vector<uint8_t>& data) {
  return ~Crc32(0xFFFFFFFF, data.data(), data.size(), kCrc32);
}

// Hooks over memory: "volumes" are byte vectors keyed by handle; the output is collected.
class MemoryHooks : public DataPathHooks {
 public:
  // Registers itself in the CodecIo and keeps a reference to it, so the CodecIo must be declared
  // first and live longer.
  explicit MemoryHooks(CodecIo& io) : io_(io) { io.hooks = this; }

  // The packed data of one file split over volumes: handle 10, 11, 12, ...
  void SetVolumes(const std::vector<std::vector<uint8_t>>& parts) {
    volumes_.clear();
    positions_.clear();
    for (size_t i = 0; i < parts.size(); i++) volumes_[10 + static_cast<int>(i)] = parts[i];
    io_.unpackSourceHandle = 10;
    // Only the first part is counted here; NextVolume sets the figure again for each later part.
    io_.unpackRemaining = static_cast<uint32_t>(parts.empty() ? 0 : parts[0].size());
    io_.continuesInNextVolume = parts.size() > 1;
  }

  int ReadPackSource(int, uint8_t* buffer, int count) override {
    // Gives what is left when less than count remains, and 0 at the end of the source.
    int n = std::min<int>(count, static_cast<int>(source.size() - sourcePos));
    std::copy_n(source.begin() + static_cast<long>(sourcePos), n, buffer);
    sourcePos += static_cast<size_t>(n);
    return n;
  }
  int ReadArchive(int handle, uint8_t* buffer, int count) override {
    auto& data = volumes_[handle];
    // A handle read for the first time gets position 0 from the map, so SetVolumes only has to
    // clear the old positions.
    size_t& pos = positions_[handle];
    int n = std::min<int>(count, static_cast<int>(data.size() - pos));
    std::copy_n(data.begin() + static_cast<long>(pos), n, buffer);
    pos += static_cast<size_t>(n);
    readSizes.push_back(n);
    return n;
  }
  int WriteArchive(int, const uint8_t* buffer, int count) override {
    // The bytes are collected before failWrites is looked at, so a failing write still leaves them
    // in archiveParts.
    archiveParts.back().insert(archiveParts.back().end(), buffer, buffer + count);
    return failWrites ? -1 : count;
  }
  int WriteOutput(int, const uint8_t* buffer, int count, bool checked) override {
    // A shortWrite of 0 means no limit; with 10, a request for 100 bytes takes only 10.
    int n = shortWrite > 0 ? std::min(count, shortWrite) : count;
    output.insert(output.end(), buffer, buffer + n);
    // Only a checked write turns a short count into a failure; an unchecked one returns the short
    // count.
    if (checked && n != count) return -1;
    return n;
  }
  void NextVolume() override {
    // Counted before the lookup, so a change that finds no volume counts too.
    volumeChanges++;
    int next = io_.unpackSourceHandle + 1;
    if (volumes_.count(next) == 0 || missingVolume) {
      // Handle -1 is how the reader learns that no further volume came; the remaining fields keep
      // their old values.
      io_.unpackSourceHandle = -1;
      return;
    }
    io_.unpackSourceHandle = next;
    io_.unpackRemaining = static_cast<uint32_t>(volumes_[next].size());
    io_.continuesInNextVolume = volumes_.count(next + 1) != 0;
    // The first volume is never added here, so the sum covers later volumes only.
    io_.packedFromLaterVolumes += io_.unpackRemaining;
  }
  void VolumeFull() override {
    // WriteArchive appends to the last part, so the new part has to exist before writing goes on.
    archiveParts.emplace_back();
    io_.volumeRoom = nextVolumeRoom;
  }
  void PackReadProgress(int) override { packReads++; }
  void PackWriteProgress(int) override {}
  void UnpackProgress(int) override {
    progressCalls++;
    // Imitates a viewer that has seen enough: the mark is put into destRemaining during the
    // progress call, in the middle of the copy. With stopAfterProgress at 0 this never happens.
    if (stopAfterProgress > 0 && progressCalls == stopAfterProgress) io_.destRemaining = kStopMark;
  }
  void BreakCheck() override { breakChecks++; }

  std::vector<uint8_t> source;
  size_t sourcePos = 0;
  // Starts with one empty part, because WriteArchive appends to back() and a vector without parts
  // has none.
  std::vector<std::vector<uint8_t>> archiveParts{1};
  int32_t nextVolumeRoom = 0;
  std::vector<uint8_t> output;
  std::vector<int> readSizes;
  int shortWrite = 0;
  bool failWrites = false;
  bool missingVolume = false;
  int volumeChanges = 0;
  int packReads = 0;
  int progressCalls = 0;
  int stopAfterProgress = 0;
  int breakChecks = 0;

 private:
  CodecIo& io_;
  std::map<int, std::vector<uint8_t>> volumes_;
  std::map<int, size_t> positions_;
};

TEST(DataPathsTest, StoredFileSplitOverThreeVolumesCopiesInOneLoop) {
  CodecIo io;
  MemoryHooks hooks(io);
  std::vector<uint8_t> data = Bytes(30000, 1);
  // Parts of 10000, 7 and the rest: the small middle part is crossed inside one read.
  hooks.SetVolumes({{data.begin(), data.begin() + 10000},
                    {data.begin() + 10000, data.begin() + 10007},
                    {data.begin() + 10007, data.end()}});
  io.destRemaining = static_cast<int32_t>(data.size());
  io.unpackCrc = 0xFFFFFFFF;
  ASSERT_EQ(CopyStored(io), 0);
  EXPECT_EQ(hooks.output, data);
  EXPECT_EQ(~io.unpackCrc, FinalCrc(data));
  EXPECT_EQ(hooks.volumeChanges, 2);
  // The later parts hold 7 and 19993 bytes, together 20000.
  EXPECT_EQ(io.packedFromLaterVolumes, 30000u - 10000u);
  EXPECT_EQ(io.unpackTotalRead, 30000u);
  EXPECT_EQ(io.unpackTotalWritten, 30000u);
  EXPECT_EQ(io.destRemaining, 0);
}

TEST(DataPathsTest, ReadFillsTheWholeRequestAcrossAVolumeChange) {
  CodecIo io;
  MemoryHooks hooks(io);
  std::vector<uint8_t> data = Bytes(100, 2);
  hooks.SetVolumes({{data.begin(), data.begin() + 30}, {data.begin() + 30, data.end()}});
  uint8_t buffer[64];
  // 30 bytes come from the first volume and 34 from the second. A short count is given only at the
  // end of all data: the next read returns the last 36.
  EXPECT_EQ(io.UnpackRead(buffer, 64), 64);
  EXPECT_TRUE(std::equal(buffer, buffer + 64, data.begin()));
  EXPECT_EQ(io.UnpackRead(buffer, 64), 36);
  EXPECT_EQ(io.UnpackRead(buffer, 64), 0);
  // Three reads were made, so there must have been at least one break check per read.
  EXPECT_GE(hooks.breakChecks, 3);
}

TEST(DataPathsTest, MissingVolumeEndsTheInputWithoutFailure) {
  CodecIo io;
  MemoryHooks hooks(io);
  std::vector<uint8_t> data = Bytes(100, 3);
  hooks.SetVolumes({{data.begin(), data.begin() + 40}, {data.begin() + 40, data.end()}});
  hooks.missingVolume = true;
  io.destRemaining = 100;
  // The 60 missing bytes do not show in the return value; the signs are the short output and the
  // handle -1.
  EXPECT_EQ(CopyStored(io), 0);
  EXPECT_EQ(hooks.output.size(), 40u);
  EXPECT_EQ(io.unpackSourceHandle, -1);
  uint8_t buffer[16];
  EXPECT_EQ(io.UnpackRead(buffer, 16), 0);
}

TEST(DataPathsTest, CopyStoredClipsToTheUnpackedSize) {
  CodecIo io;
  MemoryHooks hooks(io);
  std::vector<uint8_t> data = Bytes(20000, 4);
  hooks.SetVolumes({data});
  io.destRemaining = 9000;  // header says fewer bytes than are stored
  ASSERT_EQ(CopyStored(io), 0);
  EXPECT_EQ(hooks.output.size(), 9000u);
  EXPECT_TRUE(std::equal(hooks.output.begin(), hooks.output.end(), data.begin()));
  EXPECT_EQ(io.destRemaining, 0);
}

TEST(DataPathsTest, StopMarkEndsTheStoredCopyAtOnce) {
  CodecIo io;
  MemoryHooks hooks(io);
  std::vector<uint8_t> data = Bytes(50000, 5);
  hooks.SetVolumes({data});
  io.destRemaining = 50000;
  hooks.stopAfterProgress = 2;  // the viewer has enough after two blocks
  ASSERT_EQ(CopyStored(io), 0);
  EXPECT_EQ(hooks.output.size(), 2u * kCopyBufferSize);
  // The mark must still be there after the copy: taking the length of the written block off it
  // would turn it into an ordinary count.
  EXPECT_EQ(io.destRemaining, kStopMark);
}

TEST(DataPathsTest, WriteChecksOnlyWhenChecked) {
  struct Case {
    bool checked;
    int expected;
  };
  for (Case c : {Case{true, -1}, Case{false, 100}}) {
    CodecIo io;
    MemoryHooks hooks(io);
    hooks.shortWrite = 10;  // the console takes fewer bytes than asked
    io.checkedWrite = c.checked;
    std::vector<uint8_t> data = Bytes(100, 6);
    // An unchecked write reports all 100 bytes although the hook took only 10; a checked one
    // passes the -1 on.
    EXPECT_EQ(io.UnpackWrite(data.data(), 100), c.expected) << c.checked;
  }
}

TEST(DataPathsTest, DiscardModesSkipOutputAndOnlyModeTwoSkipsProgress) {
  for (int mode : {kOutputDiscard, kOutputSilent}) {
    CodecIo io;
    MemoryHooks hooks(io);
    io.outputMode = mode;
    std::vector<uint8_t> data = Bytes(50, 7);
    EXPECT_EQ(io.UnpackWrite(data.data(), 50), 50);
    EXPECT_TRUE(hooks.output.empty());
    EXPECT_EQ(hooks.progressCalls, mode == kOutputDiscard ? 1 : 0);
    // The CRC is computed even though nothing is written, so data can be verified without output.
    EXPECT_EQ(~io.unpackCrc, FinalCrc(data));
    // This is the caller's own pointer, not a copy, so it is valid only as long as that buffer.
    EXPECT_EQ(io.lastOutputBlock, data.data());
    EXPECT_EQ(io.lastOutputLength, 50u);
  }
}

TEST(DataPathsTest, OldestChecksumKindAndNoCrc) {
  CodecIo io;
  MemoryHooks hooks(io);
  std::vector<uint8_t> data = Bytes(300, 8);
  io.outputMode = kOutputDiscard;
  io.crcKind = kCrcChecksum16;
  // The 16-bit checksum starts at 0, not at all ones like the CRC-32, and is compared without a
  // complement.
  io.unpackCrc = 0;
  io.UnpackWrite(data.data(), 300);
  EXPECT_EQ(io.unpackCrc, Crc32(0, data.data(), data.size(), kCrcChecksum16));
  // noCrc goes before crcKind: the running value stays as it was whichever kind is set.
  io.noCrc = true;
  uint32_t before = io.unpackCrc;
  io.UnpackWrite(data.data(), 300);
  EXPECT_EQ(io.unpackCrc, before);
}

TEST(DataPathsTest, MemorySourcesAreHandedOutPiecewise) {
  CodecIo io;
  MemoryHooks hooks(io);
  std::vector<uint8_t> data = Bytes(25, 9);
  io.packFromMemory = true;
  io.packMemoryBlock = data.data();
  io.packMemoryLength = 25;
  // All ones stands for a source of unknown size, so only packMemoryLength ends the reading: 10,
  // 10, 5, then 0.
  io.packRemaining = 0xFFFFFFFF;
  uint8_t buffer[10];
  EXPECT_EQ(io.PackRead(buffer, 10), 10);
  EXPECT_EQ(io.PackRead(buffer, 10), 10);
  EXPECT_EQ(io.PackRead(buffer, 10), 5);
  EXPECT_EQ(io.PackRead(buffer, 10), 0);
  EXPECT_EQ(io.packTotalRead, 25u);
  EXPECT_EQ(~io.packCrc, FinalCrc(data));

  // The unpack side has its own block and length fields and, unlike the pack side above, is given
  // the exact size in unpackRemaining.
  io.unpackFromMemory = true;
  io.unpackMemoryBlock = data.data();
  io.unpackMemoryLength = 25;
  io.unpackRemaining = 25;
  EXPECT_EQ(io.UnpackRead(buffer, 10), 10);
  EXPECT_EQ(io.UnpackRead(buffer, 10), 10);
  EXPECT_EQ(io.UnpackRead(buffer, 10), 5);
  EXPECT_EQ(io.UnpackRead(buffer, 10), 0);
}

TEST(DataPathsTest, PackReadStopsAtPackRemainingWhenTheFileGrew) {
  CodecIo io;
  MemoryHooks hooks(io);
  hooks.source = Bytes(10000, 10);
  io.packRemaining = 6000;  // the size noted when the file was collected
  std::vector<uint8_t> got;
  uint8_t buffer[4096];
  // The reads give 4096 and then 1904 bytes; the 4000 bytes that the file grew by are left alone.
  for (int n; (n = io.PackRead(buffer, 4096)) > 0;) got.insert(got.end(), buffer, buffer + n);
  EXPECT_EQ(got.size(), 6000u);
  EXPECT_EQ(io.packTotalRead, 6000u);
  // The CRC covers just the bytes handed out, so it matches what gets packed.
  EXPECT_EQ(~io.packCrc, FinalCrc({hooks.source.begin(), hooks.source.begin() + 6000}));
}

TEST(DataPathsTest, PackReadTellsASourceThatIsNotItsSizeAndPadsOnlyWhenAsked) {
  struct Case {
    size_t sourceSize;
    uint32_t packRemaining;
    bool pad;
    bool changed;     // packSourceChanged afterwards
    size_t readSize;  // bytes PackRead handed out
  };
  const Case cases[] = {
      {6000, 6000, false, false, 6000},        // as large as it was
      {6000, 6000, true, false, 6000},         // padding changes nothing then
      {4096, 4096, false, false, 4096},        // ends exactly at a read's end
      {6001, 6000, false, true, 6000},         // one byte more: seen, not read
      {4097, 4096, false, true, 4096},         // seen by the read after the last one
      {10, 0, false, true, 0},                 // was empty
      {4000, 6000, false, true, 4000},         // shrank: what there is
      {4000, 6000, true, true, 6000},          // shrank, padded up to its size
      {0, 6000, true, true, 6000},             // emptied, all zeros
      {4000, 0xFFFFFFFF, false, false, 4000},  // a source without a size just ends
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.sourceSize);
    CodecIo io;
    MemoryHooks hooks(io);
    hooks.source = Bytes(test.sourceSize, 11);
    io.packRemaining = test.packRemaining;
    io.packPadShortSource = test.pad;
    std::vector<uint8_t> got;
    uint8_t buffer[4096];
    // The loop must run until a read returns 0: with 4097 bytes against a noted 4096, the first
    // read fills the buffer and only the second can notice the extra byte.
    for (int n; (n = io.PackRead(buffer, 4096)) > 0;) got.insert(got.end(), buffer, buffer + n);
    EXPECT_EQ(io.packSourceChanged, test.changed);
    ASSERT_EQ(got.size(), test.readSize);
    // Starting from zeros makes the padding part of the expectation: for 4000 bytes padded to
    // 6000, the last 2000 stay zero.
    std::vector<uint8_t> expected(test.readSize, 0);
    std::copy_n(hooks.source.begin(), std::min(test.readSize, hooks.source.size()),
                expected.begin());
    EXPECT_EQ(got, expected);
    // The zeros added as padding count in the CRC as well.
    EXPECT_EQ(~io.packCrc, FinalCrc(expected));
  }
}

TEST(DataPathsTest, PackWriteSplitsAtTheVolumeRoom) {
  CodecIo io;
  MemoryHooks hooks(io);
  io.splitVolumes = true;
  io.volumeRoom = 1000;
  hooks.nextVolumeRoom = 1500;
  std::vector<uint8_t> data = Bytes(4000, 11);
  EXPECT_EQ(io.PackWrite(data.data(), 4000), 4000);
  // 4000 bytes split into 1000, 1500 and 1500. The last part is filled exactly, and no fourth is
  // opened, because the next volume is asked for only when there are more bytes to write.
  ASSERT_EQ(hooks.archiveParts.size(), 3u);
  EXPECT_EQ(hooks.archiveParts[0].size(), 1000u);
  EXPECT_EQ(hooks.archiveParts[1].size(), 1500u);
  EXPECT_EQ(hooks.archiveParts[2].size(), 1500u);
  EXPECT_EQ(io.volumeRoom, 0);
  EXPECT_EQ(io.packedThisFile, 4000u);
  EXPECT_EQ(io.packedTotal, 4000u);
  std::vector<uint8_t> joined;
  for (auto& part : hooks.archiveParts) joined.insert(joined.end(), part.begin(), part.end());
  EXPECT_EQ(joined, data);
}

TEST(DataPathsTest, VolumeWithoutRoomFailsInsteadOfLooping) {
  CodecIo io;
  MemoryHooks hooks(io);
  io.splitVolumes = true;
  io.volumeRoom = 10;
  hooks.nextVolumeRoom = 0;  // the next volume has no room either
  uint8_t buffer[64] = {};
  // After 10 bytes VolumeFull leaves the room at 0 again. Without a check for that, PackWrite
  // would ask for new volumes forever and never place a byte.
  EXPECT_EQ(io.PackWrite(buffer, 64), -1);
  EXPECT_EQ(hooks.archiveParts[0].size(), 10u);
}

TEST(DataPathsTest, FailedArchiveWriteIsReported) {
  CodecIo io;
  MemoryHooks hooks(io);
  hooks.failWrites = true;
  uint8_t buffer[32] = {};
  EXPECT_EQ(io.PackWrite(buffer, 32), -1);
}

TEST(DataPathsTest, EncryptedStoredRoundTripHasWholeCipherBlocks) {
  // The sizes lie on, just below and just above the 16-byte cipher block and 8192 bytes, where
  // padding and buffer borders matter.
  for (size_t size : {0u, 1u, 15u, 16u, 17u, 8191u, 8192u, 8193u, 20000u}) {
    std::vector<uint8_t> data = Bytes(size, 12 + static_cast<uint32_t>(size));
    CodecIo packIo;
    MemoryHooks packHooks(packIo);
    packHooks.source = data;
    packIo.packRemaining = static_cast<uint32_t>(size);
    packIo.cipherVersion = 20;
    SetCipherKey(packIo.cipher, "secret");
    ASSERT_EQ(PackStored(packIo), 0);
    std::vector<uint8_t> packed = packHooks.archiveParts[0];
    EXPECT_EQ(packed.size() % 16, 0u) << size;
    // The size is rounded up to whole blocks: 0 stays 0, 1 becomes 16 and 17 becomes 32.
    EXPECT_EQ(packed.size(), (size + 15) / 16 * 16) << size;
    // With fewer than 16 bytes, data.begin() + 16 would lie past the end of the vector.
    if (size >= 16) {
      EXPECT_NE(std::vector<uint8_t>(packed.begin(), packed.begin() + 16),
                std::vector<uint8_t>(data.begin(), data.begin() + 16));
    }

    // Reading back uses a fresh CodecIo with the key set again, so nothing left over from packing
    // can help it.
    CodecIo io;
    MemoryHooks hooks(io);
    hooks.SetVolumes({packed});
    io.cipherVersion = 20;
    SetCipherKey(io.cipher, "secret");
    // The header size cuts the padding off: of 32 deciphered bytes for size 17, only 17 are
    // written.
    io.destRemaining = static_cast<int32_t>(size);
    ASSERT_EQ(CopyStored(io), 0);
    EXPECT_EQ(hooks.output, data) << size;
    EXPECT_EQ(~io.unpackCrc, FinalCrc(data));
  }
}

TEST(DataPathsTest, TruncatedEncryptedDataNeverTouchesBytesPastTheRead) {
  CodecIo io;
  MemoryHooks hooks(io);
  hooks.SetVolumes({Bytes(21, 13)});  // damaged: not a whole number of blocks
  io.cipherVersion = 20;
  SetCipherKey(io.cipher, "pw");
  uint8_t buffer[48];
  std::fill(buffer, buffer + 48, 0xAA);
  EXPECT_EQ(io.UnpackRead(buffer, 48), 21);
  // 21 bytes are one whole block and 5 more. Deciphering a second whole block would change buffer
  // bytes 21 to 31, which must still hold 0xAA.
  EXPECT_TRUE(std::all_of(buffer + 21, buffer + 48, [](uint8_t b) { return b == 0xAA; }));
}

TEST(DataPathsTest, OlderCiphersDecipherWholeReads) {
  for (int version : {13, 15}) {
    // 777 is no multiple of 16: these older ciphers work on single reads of any length, without
    // padding.
    std::vector<uint8_t> plain = Bytes(777, 14);
    std::vector<uint8_t> packed = plain;
    CipherState state;
    SetCipherKey(state, "abc");
    if (version == 13) {
      // Build the enciphered form by inverting the oldest cipher's decryption bytewise.
      CipherState probe;
      SetCipherKey(probe, "abc");
      for (auto& byte : packed) {
        uint8_t zero = 0;
        // Deciphering a zero gives minus the key byte, and subtracting that adds the key. With key
        // byte 5, zero becomes 251 and a plain 10 becomes 10 - 251 = 15 modulo 256, which
        // deciphers to 10 again. One probe serves all bytes so that its key moves on in step with
        // the data.
        Cipher13Decrypt(probe, &zero, 1);  // zero - key
        byte = static_cast<uint8_t>(byte - zero);
      }
    } else {
      // The same call enciphers and deciphers: applied again from a freshly set key, it restores
      // the plain bytes.
      Cipher15Apply(state, packed.data(), packed.size());
    }
    CodecIo io;
    MemoryHooks hooks(io);
    hooks.SetVolumes({packed});
    io.cipherVersion = version;
    SetCipherKey(io.cipher, "abc");
    io.destRemaining = 777;
    ASSERT_EQ(CopyStored(io), 0);
    EXPECT_EQ(hooks.output, plain) << version;
  }
}

// An unpacker that emits its data in 3000-byte flushes and obeys suspend, for capture mode.
class ChunkUnpacker : public Unpacker {
 public:
  explicit ChunkUnpacker(std::vector<uint8_t> data) : data_(std::move(data)) {}
  CodecResult Unpack(UnpackIo& io, bool) override {
    // Cleared on entry so that a call after a suspend goes on from pos_ instead of stopping after
    // one more flush by an old request.
    io.suspend = false;
    while (io.destRemaining > 0) {
      int n = std::min<int32_t>(3000, io.destRemaining);
      n = std::min<int>(n, static_cast<int>(data_.size() - pos_));
      // The data can end before destRemaining does; without this return the loop would spin on
      // empty writes.
      if (n == 0) return CodecResult::kDone;
      io.UnpackWrite(data_.data() + pos_, n);
      pos_ += static_cast<size_t>(n);
      // Must come before the suspend check, otherwise the flush just written would be counted
      // again when the next call resumes.
      io.destRemaining -= n;
      // A suspended run also returns kDone; only destRemaining above 0 shows that more is to come.
      if (io.suspend) return CodecResult::kDone;
    }
    return CodecResult::kDone;
  }

 private:
  std::vector<uint8_t> data_;
  size_t pos_ = 0;
};

TEST(DataPathsTest, CaptureModeFeedsTheUnpackerOutputToThePacker) {
  CodecIo io;
  MemoryHooks hooks(io);
  std::vector<uint8_t> data = Bytes(10000, 15);
  io.unpacker15 = std::make_unique<ChunkUnpacker>(data);
  io.packFromUnpacker = true;
  // With this false, the data is taken from unpacker15, the slot filled above.
  io.captureNewMethod = false;
  io.destRemaining = 10000;
  io.packRemaining = 10000;
  io.outputMode = kOutputSilent;
  std::vector<uint8_t> got;
  uint8_t buffer[1024];
  // Flushes of 3000 bytes do not divide into reads of 1024, so the rest of a flush has to be kept
  // from one PackRead to the next.
  for (int n; (n = io.PackRead(buffer, 1024)) > 0;) got.insert(got.end(), buffer, buffer + n);
  EXPECT_EQ(got, data);
  EXPECT_EQ(~io.packCrc, FinalCrc(data));
  // Capture mode switches off the CRC of the unpacking side, while packCrc is still computed over
  // the same bytes.
  EXPECT_TRUE(io.noCrc);
}

TEST(DataPathsTest, MissingCodecIsReportedNotFaked) {
  CodecIo io;
  MemoryHooks hooks(io);
  // The result can be checked only when no such unpacker can be made; that nothing was written is
  // checked either way.
  if (!MakeUnpacker15()) {
    EXPECT_EQ(UnpackFile(io, false, false), CodecResult::kNotAvailable);
  }
  EXPECT_TRUE(hooks.output.empty());
}

// Packs through PackRead/PackWrite and unpacks through UnpackRead/UnpackWrite.
std::vector<uint8_t> PackThroughDataPaths(const std::vector<uint8_t>& data, const char* password,
                                          int32_t volumeRoom) {
  CodecIo io;
  MemoryHooks hooks(io);
  hooks.source = data;
  io.packRemaining = static_cast<uint32_t>(data.size());
  // A null password leaves the cipher off, and a volumeRoom of 0 leaves the archive in one part.
  if (password != nullptr) {
    io.cipherVersion = 20;
    SetCipherKey(io.cipher, password);
  }
  if (volumeRoom > 0) {
    io.splitVolumes = true;
    io.volumeRoom = volumeRoom;
    // VolumeFull takes its room from here, so each later volume gets the same size as the first.
    hooks.nextVolumeRoom = volumeRoom;
  }
  EXPECT_EQ(PackFile(io, false, SearchDepthForLevel(3)), CodecResult::kDone);
  // Flushed before the parts are joined, so that output the packer still holds back is in them.
  EXPECT_EQ(FlushPacker(io), CodecResult::kDone);
  EXPECT_EQ(~io.packCrc, FinalCrc(data));
  std::vector<uint8_t> joined;
  for (auto& part : hooks.archiveParts) joined.insert(joined.end(), part.begin(), part.end());
  EXPECT_EQ(joined.size(), io.packedTotal);
  return joined;
}

TEST(DataPathsTest, PackedFilesRoundTripPlainEncryptedAndOverVolumes) {
  // Text that packs well but not to nothing: repeated words, varying numbers.
  std::vector<uint8_t> text;
  std::vector<uint8_t> noise = Bytes(3000, 17);
  for (int i = 0; i < 3000; i++) {
    std::string line = "line " + std::to_string(noise[static_cast<size_t>(i)] * 131 + i) +
                       " of a text that repeats\n";
    text.insert(text.end(), line.begin(), line.end());
  }
  struct Case {
    const char* password;
    std::vector<size_t> cuts;  // packed bytes of every volume part but the last
  };
  // The cuts do not fall on cipher blocks: 300 is 18 * 16 + 12, so the first volume ends 12 bytes
  // into a block, and reading must join the pieces before deciphering.
  for (const Case& c : {Case{nullptr, {}}, Case{"pw", {}}, Case{"longer password", {300, 77}}}) {
    std::vector<uint8_t> packed = PackThroughDataPaths(text, c.password, 0);
    if (c.password != nullptr) {
      EXPECT_EQ(packed.size() % 16, 0u);
    }
    EXPECT_LT(packed.size(), text.size() / 4);
    // The cuts take 300 + 77 = 377 bytes, so more than 400 guarantees that the last part is not
    // empty and the iterators stay in range.
    ASSERT_GT(packed.size(), 400u);

    CodecIo io;
    MemoryHooks hooks(io);
    std::vector<std::vector<uint8_t>> parts;
    size_t start = 0;
    for (size_t cut : c.cuts) {
      parts.emplace_back(packed.begin() + static_cast<long>(start),
                         packed.begin() + static_cast<long>(start + cut));
      start += cut;
    }
    parts.emplace_back(packed.begin() + static_cast<long>(start), packed.end());
    hooks.SetVolumes(parts);
    if (c.password != nullptr) {
      io.cipherVersion = 20;
      SetCipherKey(io.cipher, c.password);
    }
    io.destRemaining = static_cast<int32_t>(text.size());
    EXPECT_EQ(UnpackFile(io, false, true), CodecResult::kDone);
    EXPECT_EQ(hooks.output, text) << (c.password ? c.password : "plain");
    EXPECT_EQ(~io.unpackCrc, FinalCrc(text));
    // One change per cut and none after the last part: the unpacker must not ask for a volume that
    // does not exist.
    EXPECT_EQ(hooks.volumeChanges, static_cast<int>(c.cuts.size()));
  }
}

TEST(DataPathsTest, WrongPasswordGivesWrongDataNotACrash) {
  std::vector<uint8_t> data = Bytes(5000, 16);
  std::vector<uint8_t> packed = PackThroughDataPaths(data, "right", 0);
  CodecIo io;
  MemoryHooks hooks(io);
  hooks.SetVolumes({packed});
  io.cipherVersion = 20;
  SetCipherKey(io.cipher, "wrong");
  io.destRemaining = 5000;
  // The result is ignored because a wrong key can make the packed data look like anything; only
  // the CRC tells that the output is wrong.
  UnpackFile(io, false, true);
  EXPECT_NE(~io.unpackCrc, FinalCrc(data));
}

}  // namespace
}  // namespace zab
