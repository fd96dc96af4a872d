// Packing the files of an archive that is not solid on worker threads, written in their order.
//
// A file of an archive that is not solid starts with a reset packer and ends
// with a flush, so its packed data depend on nothing but the file. A worker
// opens the file, packs it with a packer of its own and records what the
// packer did through its callbacks: each read (with the CRC and the counts
// after it), each packed piece written and each file-data event, in order.
// The writer (the command's own thread) takes the files in their order and
// plays each record back through the command's data path, which enciphers,
// splits into volumes, writes the headers and shows the progress exactly as
// when the packer runs in that thread: the archive is the same byte for byte.
//
// The worker gathers the steps in a batch of its own, without locking, and
// hands the batch to the job when it has a piece's worth or the file is done
// (most files go over in one hand-over). A job holds a bounded amount: a
// worker whose job is full waits until the writer takes its file, then goes
// on while the writer takes the pieces.
// A worker that packed a file whole closes it when the packed data came out no
// larger than the file (the writer cannot fall back to storing it then) and the
// writer has not taken the file yet: the files ahead of the writer need not be
// held open, so the workers can go far ahead of it.
//
// Whatever is out of the ordinary (the file cannot be opened or its size,
// time and mode cannot be had, a read fails, or the file got shorter before
// the writer came to it) leaves the file to the writer, which packs it itself
// the way one thread does, with the same messages, questions and errors.
//
// Threads: a PackJob is shared by one worker and the writer, each through its
// own member functions; everything else is the writer's.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/work_pool.h"
#include "platform/files.h"

namespace zab {

// One step the packer took while it packed a file.
struct PackEvent {
  enum class Kind : uint8_t { kRead, kWrite, kFileData };
  Kind kind = Kind::kRead;
  int count = 0;            // bytes read or written; the FileDataEvent for kFileData
  uint32_t crc = 0;         // kRead: packCrc after the read
  uint32_t remaining = 0;   // kRead: packRemaining after the read
  uint64_t totalRead = 0;   // kRead: packTotalRead after the read
};

// Steps a worker gathered and has not handed over yet. Reads that follow each
// other with nothing between them are kept as one step (up to a read piece):
// what the writer plays back ends the same, with fewer steps.
struct PackBatch {
  std::vector<PackEvent> events;
  std::vector<uint8_t> data;  // the pieces written, each padded with zeros to 16 bytes

  void AddRead(int count, uint32_t crc, uint32_t remaining, uint64_t totalRead);
  void AddWrite(const uint8_t* buffer, int count);
  void AddFileData(int event);
  bool Empty() const { return events.empty(); }
  void Clear() {
    events.clear();
    data.clear();
  }
};

// What a worker needs to pack a file.
struct PackTask {
  std::string diskName;
  bool noSharing = false;     // -dh: no sharing lock on the file
  int searchDepth = 0;
  uint32_t windowSize = 0x10000;  // the packer's window (the file header's dictionary)
  int multimediaMode = 0;
  bool volumes = false;       // the archive is split into volumes
  uint64_t sizeLimit = 0;     // a larger file is refused by the writer: not packed
};

// The file of a PackTask between its worker and the writer.
class PackJob {
 public:
  enum class Outcome {
    kPending,       // the worker has not finished
    kPacked,        // packed: the record holds all of it
    kNotPacked,     // opened, but too large to be added: the writer refuses it
    kLeftToWriter,  // not opened (or its stamp could not be had): the writer tries itself
    kReadFailed,    // a read of the file failed (readError)
    kCancelled,     // stopped by Cancel
  };
  enum class Take { kGot, kNothingYet, kEnd };

  // What the pool counts of its jobs: the files they may hold open and the
  // memory their records may take.
  struct Counts {
    std::atomic<size_t> openFiles{0};
    std::atomic<uint64_t> recordBytes{0};
  };

  explicit PackJob(PackTask task) : task_(std::move(task)) {}
  // A job of a pool: it counts in `counts` as a file that may be open and as
  // `recordBytes` of memory until the worker knows better or the job is released.
  PackJob(PackTask task, Counts* counts, uint64_t recordBytes);
  ~PackJob();  // closes the file when the writer has not taken it
  PackJob(const PackJob&) = delete;
  PackJob& operator=(const PackJob&) = delete;

  const PackTask& Task() const { return task_; }

  // --- The worker's side ---
  // The file was opened (handle) and stamped, or it was not (handle kNoHandle).
  void Opened(int handle, const platform::FileResult<platform::FileStamp>& stamp,
              const platform::FileResult<uint32_t>& mode,
              const platform::FileResult<uint32_t>& time);
  // Moves the batch to the end of the record (the batch is left empty); waits
  // while the record is full and returns false once the job is cancelled (the
  // packer is to stop).
  bool HandOver(PackBatch& batch);
  // The file ended before its size: true when the writer streams this file
  // already (the size stands in headers written), false when it will pack
  // the file itself.
  bool SourceEndedShort();
  // `packedBytes` is what the packer wrote, `wholeFile` says it read the
  // file to its size.
  void Finish(Outcome outcome, bool sourceChanged, int readError, uint64_t packedBytes = 0,
              bool wholeFile = false);
  bool Cancelled();

  // --- The writer's side ---
  // Waits up to `wait` for the worker to open the file; false when it has not yet.
  bool WaitOpened(std::chrono::milliseconds wait);
  // The handle once the file was opened; it stays as it is when it is no
  // handle or after TakeHandle gave it.
  int Handle() const { return handle_; }
  // The writer takes the file: its handle (which the writer closes from now
  // on), or kNoHandle when the worker has not opened it or has packed and
  // closed it already (ClosedByWorker).
  int TakeHandle();
  // The writer closes the file from now on.
  int ReleaseHandle();
  bool ClosedByWorker();
  // The job no longer counts in the pool (the writer is done with it).
  void Uncount();
  const platform::FileResult<platform::FileStamp>& Stamp() const { return stamp_; }
  const platform::FileResult<uint32_t>& Mode() const { return mode_; }
  const platform::FileResult<uint32_t>& Time() const { return time_; }
  // The writer takes the file: false when the worker met something that
  // leaves the file to the writer (it is stopped then, see Stop).
  bool StartStreaming();
  // Moves what was recorded since the last call into events and data (the
  // pieces written one after the other, each padded with zeros to 16 bytes).
  Take TakeRecorded(std::vector<PackEvent>& events, std::vector<uint8_t>& data,
                    std::chrono::milliseconds wait);
  // Stops the worker and waits until it has let go of the file.
  void Stop();
  void Cancel();
  Outcome GetOutcome();
  bool SourceChanged();
  int ReadError();

 private:
  bool WaitForRoom(std::unique_lock<std::mutex>& lock);
  void UncountOpenFile();  // with mutex_ held

  const PackTask task_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<bool> cancelled_{false};  // written under mutex_, read without it by the worker
  bool opened_ = false;
  int handle_ = platform::kNoHandle;
  bool handleReleased_ = false;
  bool closedByWorker_ = false;
  Counts* counts_ = nullptr;
  bool countsOpenFile_ = false;
  uint64_t countedBytes_ = 0;
  platform::FileResult<platform::FileStamp> stamp_;
  platform::FileResult<uint32_t> mode_;
  platform::FileResult<uint32_t> time_;
  std::vector<PackEvent> events_;
  std::vector<uint8_t> data_;
  bool streaming_ = false;
  bool endedShort_ = false;  // before the writer took the file
  Outcome outcome_ = Outcome::kPending;
  bool sourceChanged_ = false;
  int readError_ = 0;
};

// The workers and the files given to them, in order.
class PackPool {
 public:
  explicit PackPool(int threads);
  // Cancels the jobs not released and waits for the workers.
  ~PackPool();
  PackPool(const PackPool&) = delete;
  PackPool& operator=(const PackPool&) = delete;

  int Threads() const { return threads_; }
  // Files given to workers and not yet released by the writer.
  size_t InFlight() const { return jobs_.size(); }
  // The memory their records may take at most: what a record of a file's size
  // may take until its worker is done, then what it holds.
  uint64_t InFlightBytes() const { return counts_.recordBytes.load(); }
  // The files given to workers that may be open now or later (those not yet
  // opened, not closed by their worker, and not released).
  size_t FilesMayBeOpen() const { return counts_.openFiles.load(); }
  // What a record of a file of `size` bytes takes at most.
  static uint64_t RecordBytes(uint64_t size);
  // Gives the file of work record `key` to a worker.
  void Submit(size_t key, uint64_t size, PackTask task);
  // The job of record `key` when it is the next one submitted, else null.
  PackJob* Next(size_t key);
  // The writer is done with the job of `key` (the first in flight).
  void Release(size_t key);

 private:
  struct Worker;
  void Pack(PackJob& job);

  int threads_;
  struct InFlightJob {
    size_t key;
    std::shared_ptr<PackJob> job;
  };
  PackJob::Counts counts_;
  std::deque<InFlightJob> jobs_;
  // One per thread of the pool, used by that thread alone: a packer's tables
  // stay in the cache of the core that uses them, file after file.
  std::vector<std::unique_ptr<Worker>> workers_;
  WorkPool pool_;  // last, so destroyed first: its threads end before the members above go
};

}  // namespace zab
