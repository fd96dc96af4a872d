// The callbacks through which the packer and the unpackers move their data.
//
// A codec never touches files, volumes, ciphers or the screen: it pulls input
// and pushes output through one of these interfaces, which the data paths
// implement (CRC, encryption, volumes, progress and break checks happen there).
#pragma once

#include <cstdint>

namespace zab {

// destRemaining set to this stops the unpackers and the stored copy loop at once. A count
// that starts at a file's size never gets there: it runs at most one match below -1.
constexpr int64_t kStopMark = -20000;

class UnpackIo {
 public:
  virtual ~UnpackIo() = default;
  // Reads up to count packed bytes into buffer: the count got, 0 = no more data, -1 = failure.
  // Fewer than count means the file's packed data end there: the unpackers stop at that end.
  virtual int UnpackRead(uint8_t* buffer, int count) = 0;
  // Takes count unpacked bytes: the count written, -1 = failure.
  virtual int UnpackWrite(const uint8_t* buffer, int count) = 0;

  // Unpacked bytes still to produce: any 32-bit file size, lowered by the unpacker, which may
  // take it a little below 0 (signed, 64-bit; kStopMark = stop now).
  int64_t destRemaining = 0;
  // Set by UnpackWrite when the unpacker must return after the current flush and resume
  // from its saved state on the next call (solid rebuild).
  bool suspend = false;
};

// Events of the file-data hook, called by the Huffman back end.
enum FileDataEvent : int {
  kFileDataBegins = 0,  // a file's packed data begins here
  kFileDataEnds = 1,    // a file's packed data ends here
  kPassEnds = 2,        // a back-end pass ends
  kPassBegins = 3,      // a back-end pass begins
};

class PackIo {
 public:
  virtual ~PackIo() = default;
  // Reads up to count input bytes: the count got, 0 = end of input, -1 = failure.
  virtual int PackRead(uint8_t* buffer, int count) = 0;
  // Writes count packed bytes; may encipher the buffer in place (count is then a multiple
  // of 16, the bytes after the data zero-filled by the back end). -1 = failure.
  virtual int PackWrite(uint8_t* buffer, int count) = 0;
  // The back end reports where files' packed data begin and end.
  virtual void FileDataHook(int event) { (void)event; }
};

}  // namespace zab
