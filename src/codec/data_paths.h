// The codec data paths: the CodecIo record, the four callbacks and the stored copy loops.
//
// Every byte on its way into or out of an archive passes here: the CRC of the
// unpacked data, encryption and decryption, splitting over volumes, reading on
// from the next volume, progress, the user-break check, the viewer's stop mark
// and the capture mode that feeds an unpacker's output straight into the packer.
//
// This file stays inside the codec library: it does no file I/O and no printing.
// Everything that touches a file, a volume or the screen goes through the
// DataPathHooks interface, which the commands implement (commands/codec_hooks.h).
// A hook that meets a fatal failure ends the command itself (FatalError throws
// through here); a hook that returns -1 makes the callback return -1.
#pragma once

#include <cstdint>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

#include "codec/cipher.h"
#include "codec/codec_io.h"
#include "codec/crc.h"
#include "codec/format20.h"
#include "codec/multimedia_detect.h"

namespace zab {

class Packer20;
class Unpack20;

// What the data paths ask of the world outside the codec.
class DataPathHooks {
 public:
  virtual ~DataPathHooks() = default;
  // Reads up to count bytes of the file being added: the count got (0 at its end), -1 failure.
  virtual int ReadPackSource(int handle, uint8_t* buffer, int count) = 0;
  // Reads up to count packed bytes from the archive: the count got, -1 failure.
  virtual int ReadArchive(int handle, uint8_t* buffer, int count) = 0;
  // Writes packed bytes to the archive being written: count, or -1.
  virtual int WriteArchive(int handle, const uint8_t* buffer, int count) = 0;
  // Writes unpacked bytes. checked: a failed or short write is a failure (-1); unchecked:
  // the count the system reports (possibly short) is taken as it comes.
  virtual int WriteOutput(int handle, const uint8_t* buffer, int count, bool checked) = 0;
  // The file's packed data go on in the next volume: close this one, open the next and
  // reload unpackRemaining, continuesInNextVolume and unpackSourceHandle (-1 when the
  // volume could not be had).
  virtual void NextVolume() = 0;
  // volumeRoom is used up: close this volume, open the next, reset volumeRoom.
  virtual void VolumeFull() = 0;
  // After each PackRead of count bytes (packCrc and packTotalRead are up to date).
  virtual void PackReadProgress(int count) = 0;
  // After each piece written by PackWrite.
  virtual void PackWriteProgress(int count) = 0;
  // After each UnpackWrite (not in outputMode 2); the viewer may set kStopMark here.
  virtual void UnpackProgress(int count) = 0;
  // After each archive read of UnpackRead.
  virtual void BreakCheck() = 0;
  // The Huffman back end's file-data events (FileDataEvent).
  virtual void FileData(int event) { (void)event; }
  // The pack source starts anew (another file, or the same one read again from its
  // start): a hook that reads ahead drops what it holds.
  virtual void PackSourceRewound() {}
};

// Results of UnpackFile and PackFile.
enum class CodecResult {
  kDone,          // the file went through the codec (whether it is right is the CRC's matter)
  kNotAvailable,  // no codec for this method is built into this program
  kFailed,        // a callback failed (-1)
};

// An unpacker of a method whose decoder is plugged in through the registry (the 1.5
// method): one instance keeps its state between the files of a solid archive. A call
// made while io.suspend is still set resumes the suspended file.
class Unpacker {
 public:
  virtual ~Unpacker() = default;
  // Decodes one file through io; solid continues the previous file's stream.
  virtual CodecResult Unpack(UnpackIo& io, bool solid) = 0;
};

// Output modes of UnpackWrite.
constexpr int kOutputWrite = 0;    // write to unpackDestHandle
constexpr int kOutputDiscard = 1;  // discard, show progress (test, skip pass)
constexpr int kOutputSilent = 2;   // discard, no progress

// Size of the stored copy loops' buffer.
constexpr int kCopyBufferSize = 8192;

// The data-path record, one per program (Program::codec). Counts are unsigned unless
// marked signed, sizes 32-bit as in the format, running totals 64-bit.
struct CodecIo final : UnpackIo, PackIo {
  CodecIo();
  ~CodecIo() override;
  CodecIo(const CodecIo&) = delete;
  CodecIo& operator=(const CodecIo&) = delete;

  // --- Packer source (PackRead) ---
  int packSourceHandle = -1;
  bool packFromMemory = false;
  const uint8_t* packMemoryBlock = nullptr;
  uint32_t packMemoryLength = 0;
  bool packFromUnpacker = false;  // capture mode of a solid rebuild
  int captureCount = 0;           // filled capture slots, 0..2
  const uint8_t* captureBlock[2] = {nullptr, nullptr};
  uint32_t captureLength[2] = {0, 0};
  bool captureSolid = false;  // solid flag and method of the file unpacked in capture mode
  bool captureNewMethod = true;
  uint32_t packRemaining = 0;  // 0xFFFFFFFF: the source ends by itself
  uint64_t packTotalRead = 0;
  uint32_t packCrc = kCrc32Init;
  bool trackQueuedFile = false;  // the add command's hook updates its queued entry
  // Set by PackRead when the file source did not hold the packRemaining bytes it was
  // given: it ended before them or held more (the file changed after its size was
  // taken; never for a source without a size). The caller clears it before each file.
  bool packSourceChanged = false;
  // A file source that ends before packRemaining is used up goes on as zeros up to it:
  // set when its size already stands in a header that is written for good.
  bool packPadShortSource = false;

  // --- Packer destination (PackWrite) ---
  int packDestHandle = -1;
  int cipherVersion = 0;  // 0 none, <15 oldest, 15 the 1.5 cipher, >=20 the 2.0 cipher
  bool splitVolumes = false;
  int32_t volumeRoom = 0;  // signed: bytes still free in this volume
  uint64_t packedThisFile = 0;  // 64-bit: a part that outgrows 32 bits is seen, not wrapped
  uint64_t packedTotal = 0;

  // --- Unpacker source (UnpackRead) ---
  int unpackSourceHandle = -1;  // -1: closed
  bool unpackFromMemory = false;
  const uint8_t* unpackMemoryBlock = nullptr;
  uint32_t unpackMemoryLength = 0;
  uint32_t unpackRemaining = 0;  // packed bytes of this file still in this volume
  bool continuesInNextVolume = false;
  uint64_t unpackTotalRead = 0;
  uint32_t packedFromLaterVolumes = 0;  // added by the next-volume step, per file

  // --- Unpacker destination (UnpackWrite) ---
  int outputMode = kOutputWrite;
  bool checkedWrite = true;
  int unpackDestHandle = -1;
  const uint8_t* lastOutputBlock = nullptr;
  uint32_t lastOutputLength = 0;
  uint32_t unpackCrc = kCrc32Init;
  int crcKind = kCrc32;  // kCrcChecksum16 for the oldest format
  bool noCrc = false;
  uint64_t unpackTotalWritten = 0;

  // destRemaining and suspend come from UnpackIo.

  // The cipher keys of the current file (set up by the command before each file).
  CipherState cipher;

  // The world outside the codec; must be set while any callback can run.
  DataPathHooks* hooks = nullptr;

  // Multimedia mode of the packer: 0 off, 2 forced, other values automatic detection.
  int multimediaMode = kMultimediaAuto;

  // The codec instances (made on first use, kept for solid continuation).
  std::unique_ptr<Unpacker> unpacker15;
  std::unique_ptr<Unpack20> unpacker20;
  std::unique_ptr<Packer20> packer;

  // Stored copy buffer (room for the cipher's padding of the last block).
  uint8_t copyBuffer[kCopyBufferSize + 16] = {};

  // Sets the unpacker up for one file whose packed bytes are the length bytes at
  // block (which must stay valid while the file is unpacked): no volumes, unpackedSize
  // bytes out, written through the hooks (WriteOutput with handle -1), CRC-32 from
  // its start, no capture. The cipher is left as it is.
  void BeginUnpackFromMemory(const uint8_t* block, uint32_t length, int64_t unpackedSize);
  // Sets the unpacker up for one file of packedSize bytes read from sourceHandle
  // (from its position; continuesInNext: the data go on in the next volume), unpackedSize
  // bytes out to destHandle (-1: only through the hooks), written and checked; the
  // 16-bit checksum of the oldest format or CRC-32, from the start. No cipher
  // (cipherVersion 0; the caller sets the key and version of an encrypted file).
  void BeginUnpackFromFile(int sourceHandle, uint32_t packedSize, bool continuesInNext,
                           int64_t unpackedSize, int destHandle, bool checksum16);
  // Sets the packer up for one source of length bytes at block (valid while it is
  // packed), at most sourceLimit of them read, packed into destHandle without volumes,
  // multimedia detection and the add command's queued entry; CRC-32 and the counts
  // from the start. The cipher is left as it is.
  void BeginPackFromMemory(const uint8_t* block, uint32_t length, uint32_t sourceLimit,
                           int destHandle);

 private:
  // What both unpack set-ups share: the counts, the destination, the check and the
  // write mode of one file, no volumes.
  void BeginUnpack(uint32_t packedSize, int64_t unpackedSize, int destHandle, bool checksum16);

 public:
  int PackRead(uint8_t* buffer, int count) override;
  int PackWrite(uint8_t* buffer, int count) override;
  void FileDataHook(int event) override;
  int UnpackRead(uint8_t* buffer, int count) override;
  int UnpackWrite(const uint8_t* buffer, int count) override;
};

// The data-path fields of a CodecIo as one tuple of references: sources,
// destinations, counts, CRCs, modes and cipherVersion; not the cipher keys, the
// hooks or the codec instances.
template <typename Io>
auto DataPathFields(Io& c) {
  return std::tie(c.packSourceHandle, c.packFromMemory, c.packMemoryBlock, c.packMemoryLength,
                  c.packRemaining, c.packTotalRead, c.packCrc, c.trackQueuedFile, c.packDestHandle,
                  c.cipherVersion, c.splitVolumes, c.packedThisFile, c.packedTotal,
                  c.multimediaMode, c.unpackSourceHandle, c.unpackFromMemory, c.unpackMemoryBlock,
                  c.unpackMemoryLength, c.unpackRemaining, c.continuesInNextVolume,
                  c.unpackTotalRead, c.outputMode, c.checkedWrite, c.unpackDestHandle, c.unpackCrc,
                  c.crcKind, c.noCrc, c.unpackTotalWritten, c.destRemaining, c.suspend);
}

// A copy of the data-path fields. A nested use of the codec (an archive comment,
// the authenticity record) takes one first and puts it back afterwards, so that
// the command it interrupts goes on unchanged.
class CodecFields {
 public:
  explicit CodecFields(const CodecIo& io) : values_(DataPathFields(io)) {}
  void RestoreTo(CodecIo& io) const { DataPathFields(io) = values_; }

 private:
  template <typename>
  struct ValuesOf;
  template <typename... T>
  struct ValuesOf<std::tuple<T&...>> {
    using type = std::tuple<std::remove_const_t<T>...>;
  };
  typename ValuesOf<decltype(DataPathFields(std::declval<CodecIo&>()))>::type values_;
};

// Makes the 1.5 decoder (codec/codec_registry.cpp); null while it is not built in.
std::unique_ptr<Unpacker> MakeUnpacker15();

// Runs the 2.0 unpacker (newMethod) or the 1.5 unpacker on the current file.
CodecResult UnpackFile(CodecIo& io, bool solid, bool newMethod);

// Runs the large-dictionary 2.0 unpacker (dictionary above 64 KB) on the current file.
CodecResult UnpackLargeDictionary(CodecIo& io, bool solid);

// Packs the current source with the 2.0 method at the given search depth
// (SearchDepthForLevel of codec/packer20.h); multimediaMode is taken from io. The window
// (format20::DictionarySize of the file's dictionary code) takes effect when the file
// does not continue a solid stream.
CodecResult PackFile(CodecIo& io, bool solid, int searchDepth,
                     uint32_t windowSize = format20::kWindow64K);

// Writes out everything the packer still holds (pending tokens and bits).
CodecResult FlushPacker(CodecIo& io);

// Clears the packer's per-run state; without solid also its window and tables.
void ResetPackState(CodecIo& io, bool solid);

// The stored-file copy loop of extraction: 0 done (also at the stop mark), -1 failure.
int CopyStored(CodecIo& io);

// The stored-file copy loop of adding: 0 done, -1 failure.
int PackStored(CodecIo& io);

}  // namespace zab
