// Decoding the files of a non-solid archive ahead of the walk, on worker threads.
//
// The walk over the file headers (commands/extract.cpp) stays as it is: it asks
// the questions, prints the messages, creates and closes the output files, all
// in archive order on the calling thread. Only the decoding of a file moves:
// DecodeAhead reads the headers after the one the walk stands at, without a
// word to the user, and hands each plain file (no split over volumes, no solid
// flag, a method this program knows) to a worker, which decodes it into memory
// (or only checks it, for a test). When the walk comes to that file, Take gives
// it the decoded bytes and their CRC instead of running the unpacker; anything
// DecodeAhead did not take on (or that went wrong on a worker) the walk decodes
// itself as before. So output, questions, exit codes and files are those of the
// plain walk, whatever the number of threads.
//
// Each worker has its own unpacker and reads the archive through its own
// handle at a given offset; the walk's handle and position are not touched.
// Memory stays bounded: a file is decoded ahead only when its data fit the
// per-file limit, and the files decoded and not yet taken never hold more than
// the total limit.
//
// One DecodeAhead serves one command run on the calling thread only. Its
// destructor stops the workers (a file in work ends at its next read).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/blocks.h"
#include "core/work_pool.h"

namespace zab {

struct CodecIo;

// What a worker produced for one file: the unpacker's counts as the walk's
// own run would have left them in CodecIo.
struct DecodedFile {
  std::vector<uint8_t> data;  // empty for a test
  uint32_t unpackCrc = 0;
  uint64_t unpackTotalWritten = 0;
  uint64_t unpackTotalRead = 0;
  uint32_t unpackRemaining = 0;
  int64_t destRemaining = 0;
};

class DecodeAhead {
 public:
  // workers: decoding threads (at least 1). keepData: the decoded bytes are
  // kept for writing (x, e); without it they are only counted and checked (t).
  DecodeAhead(int workers, bool keepData);
  ~DecodeAhead();
  DecodeAhead(const DecodeAhead&) = delete;
  DecodeAhead& operator=(const DecodeAhead&) = delete;

  // The walk is at the file whose header is given, with its data at
  // dataOffset and the next block at nextBlock, in the archive opened on
  // handle as volume number volume. Returns true and fills decoded when that
  // file was decoded ahead with this password (the empty one for a file
  // without the password flag); false leaves the file to the caller. Either
  // way the files after it are put to work. waitTick runs on this thread
  // about every 50 ms while the file is still in work (the break poll).
  bool Take(int handle, uint32_t volume, int64_t dataOffset, int64_t nextBlock,
            const FileHeader& header, const std::string& password, DecodedFile& decoded,
            const std::function<void()>& waitTick);

  // Drops every file in work or done. The workers read through a handle of
  // their own, so the walk may close the archive at any time.
  void Forget();

 private:
  struct Job;
  struct SharedHandle;
  struct Shelf;

  void Refill();
  void ScanOne();
  const uint8_t* ScanBytes(int64_t offset, size_t count);
  void Drop(std::shared_ptr<Job>& job);

  const int workers_;
  const bool keepData_;
  std::shared_ptr<Shelf> shelf_;  // the workers' unpackers
  std::unique_ptr<WorkPool> pool_;

  // The archive being scanned.
  std::shared_ptr<SharedHandle> handle_;
  int walkHandle_ = -1;
  uint32_t volume_ = 0;
  int64_t archiveSize_ = 0;
  int64_t scanOffset_ = 0;  // the next block to look at
  bool scanEnded_ = true;
  std::vector<uint8_t> piece_;  // archive bytes from pieceStart_
  int64_t pieceStart_ = 0;
  std::string password_;
  uint64_t passwordGeneration_ = 0;

  std::deque<std::shared_ptr<Job>> jobs_;  // in archive order
  uint64_t bytesHeld_ = 0;                 // the memory limit's count of jobs_
};

}  // namespace zab
