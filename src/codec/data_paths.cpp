// The codec data paths: PackRead, PackWrite, UnpackRead, UnpackWrite and the copy loops.
//
// The callbacks are where packed bytes meet the cipher and the volumes, and
// unpacked bytes meet the CRC and the progress display. The 2.0 cipher works on
// 16-byte blocks counted from the start of each buffer: the packer pads its last
// write with zeros to a whole block, and the unpackers read in multiples of 16
// until the data end, so the blocks line up on both sides.
#include "codec/data_paths.h"

#include <algorithm>
#include <cstring>

#include "codec/crc.h"
#include "codec/packer20.h"
#include "codec/unpack20.h"

namespace zab {
namespace {

constexpr int kCipherBlock = 16;        // the 2.0 cipher's block size
constexpr int kOldestCipherLimit = 15;  // cipherVersion below this: the oldest cipher
constexpr int kCipher15 = 15;
constexpr int kCipher20 = 20;
constexpr uint32_t kSourceEndsItself = 0xFFFFFFFF;  // packRemaining of a source without a size

// Deciphers total bytes of packed input in place. A trailing partial block (only in
// damaged data) is deciphered in a scratch block so nothing past the data is touched.
void Decipher(CodecIo& io, uint8_t* buffer, int total) {
  if (io.cipherVersion == 0 || total <= 0) return;
  if (io.cipherVersion < kOldestCipherLimit) {
    Cipher13Decrypt(io.cipher, buffer, static_cast<size_t>(total));
  } else if (io.cipherVersion == kCipher15) {
    Cipher15Apply(io.cipher, buffer, static_cast<size_t>(total));
  } else {
    int start = 0;
    for (; start + kCipherBlock <= total; start += kCipherBlock)
      Cipher20Decrypt(io.cipher, buffer + start);
    if (start < total) {
      uint8_t block[kCipherBlock] = {};
      std::memcpy(block, buffer + start, static_cast<size_t>(total - start));
      Cipher20Decrypt(io.cipher, block);
      std::memcpy(buffer + start, block, static_cast<size_t>(total - start));
    }
  }
}

// Takes up to count bytes from a memory block, advancing it.
int TakeFromMemory(const uint8_t*& block, uint32_t& length, uint8_t* buffer, uint32_t count) {
  uint32_t taken = std::min(count, length);
  if (taken > 0) {
    std::memcpy(buffer, block, taken);
    block += taken;
    length -= taken;
  }
  return static_cast<int>(taken);
}

}  // namespace

CodecIo::CodecIo() = default;
CodecIo::~CodecIo() = default;

int CodecIo::PackRead(uint8_t* buffer, int count) {
  if (count <= 0) return 0;
  int got = 0;
  if (packFromUnpacker) {
    // Capture mode: hand out what the suspended unpacker left in the slots; when
    // they are empty let it run on until it fills them again.
    for (;;) {
      if (captureCount >= 1 && captureLength[0] != 0) {
        got =
            TakeFromMemory(captureBlock[0], captureLength[0], buffer, static_cast<uint32_t>(count));
      } else if (captureCount >= 2 && captureLength[1] != 0) {
        got =
            TakeFromMemory(captureBlock[1], captureLength[1], buffer, static_cast<uint32_t>(count));
      }
      if (got > 0) break;
      if (destRemaining <= 0) return 0;
      captureCount = 0;
      unpackFromMemory = false;
      noCrc = true;
      CodecResult result = UnpackFile(*this, captureSolid, captureNewMethod);
      if (result == CodecResult::kFailed) return -1;
      if (result == CodecResult::kNotAvailable) return -1;
      // An unpacker that produced nothing more (damaged data) ends the input.
      if (captureCount == 0) return 0;
    }
  } else if (packFromMemory) {
    got = TakeFromMemory(packMemoryBlock, packMemoryLength, buffer, static_cast<uint32_t>(count));
  } else {
    if (hooks == nullptr) return -1;
    got = hooks->ReadPackSource(packSourceHandle, buffer, count);
    if (got < 0) return -1;
    // packRemaining and packTotalRead start at the size and 0 and keep their sum.
    if (packTotalRead + packRemaining != kSourceEndsItself) {
      if (static_cast<uint32_t>(got) > packRemaining) {
        packSourceChanged = true;  // more than its size: it grew
      } else if (got == 0 && packRemaining > 0) {
        packSourceChanged = true;  // it ended early: it shrank
        if (packPadShortSource) {
          got = static_cast<int>(std::min(static_cast<uint32_t>(count), packRemaining));
          std::memset(buffer, 0, static_cast<size_t>(got));
        }
      }
    }
  }

  uint32_t n = std::min(static_cast<uint32_t>(got), packRemaining);
  packRemaining -= n;
  packTotalRead += n;
  packCrc = Crc32(packCrc, buffer, n, kCrc32);
  if (hooks != nullptr) hooks->PackReadProgress(static_cast<int>(n));
  return static_cast<int>(n);
}

int CodecIo::PackWrite(uint8_t* buffer, int count) {
  if (count <= 0) return 0;
  if (cipherVersion >= kCipher20) {
    // The back end has zero-filled the buffer up to the next whole block.
    for (int start = 0; start < count; start += kCipherBlock)
      Cipher20Encrypt(cipher, buffer + start);
    count = (count + kCipherBlock - 1) / kCipherBlock * kCipherBlock;
  }
  if (hooks == nullptr) return -1;
  int done = 0;
  while (done < count) {
    int piece = count - done;
    bool roomSuffices = true;
    if (splitVolumes && volumeRoom < piece) {
      piece = std::max<int32_t>(volumeRoom, 0);
      roomSuffices = false;
    }
    if (piece > 0) {
      if (hooks->WriteArchive(packDestHandle, buffer + done, piece) != piece) return -1;
      packedThisFile += static_cast<uint64_t>(piece);
      packedTotal += static_cast<uint64_t>(piece);
      hooks->PackWriteProgress(piece);
    }
    done += piece;
    if (!splitVolumes) continue;
    if (roomSuffices) {
      volumeRoom -= piece;
    } else {
      hooks->VolumeFull();
      // A next volume without room would never take the rest.
      if (volumeRoom <= 0) return -1;
    }
  }
  return count;
}

void CodecIo::FileDataHook(int event) {
  if (hooks != nullptr) hooks->FileData(event);
}

int CodecIo::UnpackRead(uint8_t* buffer, int count) {
  if (count <= 0) return 0;
  int total = 0;
  for (;;) {
    uint32_t wanted = std::min(static_cast<uint32_t>(count), unpackRemaining);
    int got = 0;
    if (unpackFromMemory) {
      got = TakeFromMemory(unpackMemoryBlock, unpackMemoryLength, buffer + total, wanted);
    } else if (unpackSourceHandle == -1 || hooks == nullptr) {
      break;
    } else if (wanted > 0) {
      got = hooks->ReadArchive(unpackSourceHandle, buffer + total, static_cast<int>(wanted));
      if (got < 0) return -1;
    }
    total += got;
    count -= got;
    unpackRemaining -= static_cast<uint32_t>(got);
    unpackTotalRead += static_cast<uint64_t>(got);
    if (hooks != nullptr) hooks->BreakCheck();
    if (unpackRemaining == 0 && continuesInNextVolume && !unpackFromMemory && hooks != nullptr) {
      hooks->NextVolume();
      if (count > 0 && unpackSourceHandle != -1) continue;
    }
    break;
  }
  Decipher(*this, buffer, total);
  return total;
}

int CodecIo::UnpackWrite(const uint8_t* buffer, int count) {
  if (count < 0) return -1;
  lastOutputBlock = buffer;
  lastOutputLength = static_cast<uint32_t>(count);
  if (packFromUnpacker && captureCount < 2) {
    captureBlock[captureCount] = buffer;
    captureLength[captureCount] = static_cast<uint32_t>(count);
    captureCount++;
    suspend = true;
  }
  if (outputMode == kOutputWrite && count > 0) {
    if (hooks == nullptr) return -1;
    int written = hooks->WriteOutput(unpackDestHandle, buffer, count, checkedWrite);
    if (written < 0) return -1;
    if (checkedWrite && written != count) return -1;
  }
  unpackTotalWritten += static_cast<uint64_t>(count);
  if (!noCrc) unpackCrc = Crc32(unpackCrc, buffer, static_cast<size_t>(count), crcKind);
  if (outputMode != kOutputSilent && hooks != nullptr) hooks->UnpackProgress(count);
  return count;
}

namespace {

CodecResult FromUnpackResult(UnpackResult result) {
  if (result == UnpackResult::kReadFailed || result == UnpackResult::kWriteFailed)
    return CodecResult::kFailed;
  return CodecResult::kDone;
}

}  // namespace

CodecResult UnpackFile(CodecIo& io, bool solid, bool newMethod) {
  if (newMethod) {
    if (!io.unpacker20) io.unpacker20 = std::make_unique<Unpack20>();
    return FromUnpackResult(io.unpacker20->Expand20(io, solid));
  }
  if (!io.unpacker15) io.unpacker15 = MakeUnpacker15();
  if (!io.unpacker15) return CodecResult::kNotAvailable;
  return io.unpacker15->Unpack(io, solid);
}

CodecResult UnpackLargeDictionary(CodecIo& io, bool solid) {
  // The same decoder object, so that a solid archive's history carries over.
  if (!io.unpacker20) io.unpacker20 = std::make_unique<Unpack20>();
  return FromUnpackResult(io.unpacker20->Expand20Paged(io, solid));
}

CodecResult PackFile(CodecIo& io, bool solid, int searchDepth, uint32_t windowSize) {
  if (!io.packer) io.packer = std::make_unique<Packer20>();
  io.packer->SetWindowSize(windowSize);
  return io.packer->PackFile(io, solid, searchDepth, io.multimediaMode) < 0 ? CodecResult::kFailed
                                                                            : CodecResult::kDone;
}

CodecResult FlushPacker(CodecIo& io) {
  if (!io.packer) return CodecResult::kDone;
  return io.packer->Flush(io) < 0 ? CodecResult::kFailed : CodecResult::kDone;
}

void CodecIo::BeginUnpack(uint32_t packedSize, int64_t unpackedSize, int destHandle,
                          bool checksum16) {
  unpackRemaining = packedSize;
  destRemaining = unpackedSize;
  unpackDestHandle = destHandle;
  continuesInNextVolume = false;
  unpackTotalRead = 0;
  unpackTotalWritten = 0;
  crcKind = checksum16 ? kCrcChecksum16 : kCrc32;
  unpackCrc = checksum16 ? 0 : kCrc32Init;
  noCrc = false;
  suspend = false;
  packFromUnpacker = false;
  outputMode = kOutputWrite;
  checkedWrite = true;
}

void CodecIo::BeginUnpackFromMemory(const uint8_t* block, uint32_t length, int64_t unpackedSize) {
  BeginUnpack(length, unpackedSize, -1, false);
  unpackFromMemory = true;
  unpackMemoryBlock = block;
  unpackMemoryLength = length;
}

void CodecIo::BeginUnpackFromFile(int sourceHandle, uint32_t packedSize, bool continuesInNext,
                                  int64_t unpackedSize, int destHandle, bool checksum16) {
  BeginUnpack(packedSize, unpackedSize, destHandle, checksum16);
  unpackFromMemory = false;
  unpackSourceHandle = sourceHandle;
  continuesInNextVolume = continuesInNext;
  cipherVersion = 0;
}

void CodecIo::BeginPackFromMemory(const uint8_t* block, uint32_t length, uint32_t sourceLimit,
                                  int destHandle) {
  packFromMemory = true;
  packMemoryBlock = block;
  packMemoryLength = length;
  packRemaining = sourceLimit;
  packTotalRead = 0;
  packCrc = kCrc32Init;
  trackQueuedFile = false;
  packDestHandle = destHandle;
  splitVolumes = false;
  packedThisFile = 0;
  multimediaMode = kMultimediaOff;
}

void ResetPackState(CodecIo& io, bool solid) {
  if (io.packer) io.packer->ResetPackState(solid);
}

int CopyStored(CodecIo& io) {
  for (;;) {
    int got = io.UnpackRead(io.copyBuffer, kCopyBufferSize);
    if (got < 0) return -1;
    if (got == 0) return 0;
    int n = static_cast<int>(std::min<int64_t>(got, std::max<int64_t>(io.destRemaining, 0)));
    if (io.UnpackWrite(io.copyBuffer, n) < 0) return -1;
    if (io.destRemaining >= 0) io.destRemaining -= n;
    if (io.destRemaining == kStopMark) return 0;
  }
}

int PackStored(CodecIo& io) {
  for (;;) {
    int got = io.PackRead(io.copyBuffer, kCopyBufferSize);
    if (got < 0) return -1;
    if (got == 0) return 0;
    // Zeros after the data: the cipher pads the last block with them.
    std::memset(io.copyBuffer + got, 0, kCipherBlock);
    if (io.PackWrite(io.copyBuffer, got) < 0) return -1;
  }
}

}  // namespace zab
