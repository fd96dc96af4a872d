// Packing on worker threads.
#include "commands/pack_pool.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "codec/crc.h"
#include "codec/data_paths.h"
#include "codec/packer20.h"

namespace zab {
namespace {

// A record waits for the writer above this many packed bytes (a few windows).
constexpr size_t kRecordDataLimit = 128 * 1024;
// ... or this many steps.
constexpr size_t kRecordEventLimit = 16 * 1024;
// A worker hands its batch over at this many packed bytes, bytes read or steps
// (and at the end of the file): the writer of a large file gets it in pieces as
// it is packed, and its progress moves on even when little comes out.
constexpr size_t kHandOverBytes = 32 * 1024;
constexpr uint64_t kHandOverRead = 512 * 1024;
constexpr size_t kHandOverEvents = 1024;
// The file is read in pieces of this size.
constexpr size_t kReadPiece = 64 * 1024;
constexpr size_t kPieceAlign = 16;  // the cipher's block: pieces are replayed in place

constexpr int kFileDataEvents = 4;

}  // namespace

// ---- PackBatch -----------------------------------------------------------------

void PackBatch::AddRead(int count, uint32_t crc, uint32_t remaining, uint64_t totalRead) {
  // A read of nothing (the end of the file) is a step of its own.
  if (count > 0 && !events.empty()) {
    PackEvent& last = events.back();
    if (last.kind == PackEvent::Kind::kRead && last.count > 0 &&
        static_cast<size_t>(last.count) + static_cast<size_t>(count) <= kReadPiece) {
      last.count += count;
      last.crc = crc;
      last.remaining = remaining;
      last.totalRead = totalRead;
      return;
    }
  }
  events.push_back({PackEvent::Kind::kRead, count, crc, remaining, totalRead});
}

void PackBatch::AddWrite(const uint8_t* buffer, int count) {
  events.push_back({PackEvent::Kind::kWrite, count, 0, 0, 0});
  size_t start = data.size();
  size_t padded = (static_cast<size_t>(count) + kPieceAlign - 1) / kPieceAlign * kPieceAlign;
  data.resize(start + padded);
  std::memcpy(data.data() + start, buffer, static_cast<size_t>(count));
  std::memset(data.data() + start + count, 0, padded - static_cast<size_t>(count));
}

void PackBatch::AddFileData(int event) {
  events.push_back({PackEvent::Kind::kFileData, event, 0, 0, 0});
}

// ---- PackJob ------------------------------------------------------------------

PackJob::PackJob(PackTask task, Counts* counts, uint64_t recordBytes)
    : task_(std::move(task)), counts_(counts), countsOpenFile_(true), countedBytes_(recordBytes) {
  counts_->openFiles++;
  counts_->recordBytes += recordBytes;
}

void PackJob::UncountOpenFile() {
  if (!countsOpenFile_) return;
  countsOpenFile_ = false;
  counts_->openFiles--;
}

void PackJob::Uncount() {
  std::lock_guard<std::mutex> lock(mutex_);
  UncountOpenFile();
  if (counts_ != nullptr) counts_->recordBytes -= countedBytes_;
  countedBytes_ = 0;
}

PackJob::~PackJob() {
  if (handle_ != platform::kNoHandle && !handleReleased_) platform::CloseFile(handle_);
}

void PackJob::Opened(int handle, const platform::FileResult<platform::FileStamp>& stamp,
                     const platform::FileResult<uint32_t>& mode,
                     const platform::FileResult<uint32_t>& time) {
  std::lock_guard<std::mutex> lock(mutex_);
  handle_ = handle;
  stamp_ = stamp;
  mode_ = mode;
  time_ = time;
  opened_ = true;
  changed_.notify_all();
}

bool PackJob::WaitForRoom(std::unique_lock<std::mutex>& lock) {
  changed_.wait(lock, [this] {
    return cancelled_ || (data_.size() < kRecordDataLimit && events_.size() < kRecordEventLimit);
  });
  return !cancelled_;
}

bool PackJob::HandOver(PackBatch& batch) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!WaitForRoom(lock)) return false;
  // Copied, so that the batch keeps its room for the next steps of this worker.
  events_.insert(events_.end(), batch.events.begin(), batch.events.end());
  data_.insert(data_.end(), batch.data.begin(), batch.data.end());
  batch.Clear();
  if (streaming_) changed_.notify_all();
  return true;
}

bool PackJob::SourceEndedShort() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!streaming_) endedShort_ = true;
  return streaming_;
}

void PackJob::Finish(Outcome outcome, bool sourceChanged, int readError, uint64_t packedBytes,
                     bool wholeFile) {
  std::lock_guard<std::mutex> lock(mutex_);
  outcome_ = outcome;
  sourceChanged_ = sourceChanged;
  readError_ = readError;
  if (handle_ == platform::kNoHandle) UncountOpenFile();
  // Packed whole, and no larger than the file: the writer will neither read
  // the file again nor store it instead, so it need not stay open.
  if (outcome == Outcome::kPacked && wholeFile && !endedShort_ && !handleReleased_ &&
      handle_ != platform::kNoHandle && packedBytes <= static_cast<uint64_t>(stamp_.value.size)) {
    platform::CloseFile(handle_);
    handle_ = platform::kNoHandle;
    closedByWorker_ = true;
    UncountOpenFile();
  }
  // From now on the record holds no more than it holds now.
  if (counts_ != nullptr) {
    uint64_t holds = data_.size() + events_.size() * sizeof(PackEvent);
    if (holds < countedBytes_) {
      counts_->recordBytes -= countedBytes_ - holds;
      countedBytes_ = holds;
    }
  }
  changed_.notify_all();
}

bool PackJob::Cancelled() { return cancelled_.load(std::memory_order_relaxed); }

bool PackJob::WaitOpened(std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, wait,
                           [this] { return opened_ || outcome_ != Outcome::kPending; });
}

int PackJob::TakeHandle() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (handle_ != platform::kNoHandle) handleReleased_ = true;
  return handle_;
}

bool PackJob::ClosedByWorker() {
  std::lock_guard<std::mutex> lock(mutex_);
  return closedByWorker_;
}

int PackJob::ReleaseHandle() {
  std::lock_guard<std::mutex> lock(mutex_);
  handleReleased_ = true;
  return handle_;
}

bool PackJob::StartStreaming() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (endedShort_ || outcome_ == Outcome::kReadFailed) return false;
  streaming_ = true;
  return true;
}

PackJob::Take PackJob::TakeRecorded(std::vector<PackEvent>& events, std::vector<uint8_t>& data,
                                    std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, wait,
                    [this] { return !events_.empty() || outcome_ != Outcome::kPending; });
  if (events_.empty()) return outcome_ != Outcome::kPending ? Take::kEnd : Take::kNothingYet;
  events.clear();
  data.clear();
  events.swap(events_);
  data.swap(data_);
  changed_.notify_all();  // the worker has room again
  return Take::kGot;
}

void PackJob::Stop() {
  std::unique_lock<std::mutex> lock(mutex_);
  cancelled_ = true;
  changed_.notify_all();
  changed_.wait(lock, [this] { return outcome_ != Outcome::kPending; });
}

void PackJob::Cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  cancelled_ = true;
  changed_.notify_all();
}

PackJob::Outcome PackJob::GetOutcome() {
  std::lock_guard<std::mutex> lock(mutex_);
  return outcome_;
}

bool PackJob::SourceChanged() {
  std::lock_guard<std::mutex> lock(mutex_);
  return sourceChanged_;
}

int PackJob::ReadError() {
  std::lock_guard<std::mutex> lock(mutex_);
  return readError_;
}

// ---- The worker's data path ---------------------------------------------------

// The hooks of a worker's packer: the file is read in pieces, and every step
// goes into the job's record.
class RecordingHooks : public DataPathHooks {
 public:
  explicit RecordingHooks(CodecIo& codec) : codec_(codec) {}

  void Begin(PackJob& job) {
    job_ = &job;
    batch_.Clear();
    packedBytes_ = 0;
    readSinceHandOver_ = 0;
    start_ = end_ = 0;
    readError_ = 0;
    stopped_ = false;
  }
  int ReadError() const { return readError_; }
  bool Stopped() const { return stopped_; }
  uint64_t PackedBytes() const { return packedBytes_; }

  int ReadPackSource(int handle, uint8_t* buffer, int count) override {
    if (stopped_ || job_->Cancelled()) {
      stopped_ = true;
      return -1;
    }
    size_t wanted = static_cast<size_t>(count);
    size_t given = 0;
    while (given < wanted) {
      if (start_ == end_) {
        piece_.resize(kReadPiece);
        platform::FileResult<size_t> got = platform::ReadFile(handle, piece_.data(), kReadPiece);
        if (!got.ok()) {
          readError_ = got.sysError != 0 ? got.sysError : -1;
          return -1;
        }
        start_ = 0;
        end_ = got.value;
        if (end_ == 0) break;
      }
      size_t part = std::min(wanted - given, end_ - start_);
      std::memcpy(buffer + given, piece_.data() + start_, part);
      start_ += part;
      given += part;
    }
    // A file that ends before its size: once its size stands in a header
    // written for good, it goes on as zeros, as when one thread packs it.
    if (given == 0 && codec_.packRemaining > 0 && job_->SourceEndedShort() && job_->Task().volumes)
      codec_.packPadShortSource = true;
    return static_cast<int>(given);
  }
  int ReadArchive(int, uint8_t*, int) override { return -1; }
  int WriteArchive(int, const uint8_t* buffer, int count) override {
    packedBytes_ += static_cast<uint64_t>(count);
    batch_.AddWrite(buffer, count);
    if (!HandOverWhenFull()) return -1;
    return count;
  }
  int WriteOutput(int, const uint8_t*, int, bool) override { return -1; }
  void NextVolume() override {}
  void VolumeFull() override {}
  void PackReadProgress(int count) override {
    batch_.AddRead(count, codec_.packCrc, codec_.packRemaining, codec_.packTotalRead);
    readSinceHandOver_ += static_cast<uint64_t>(std::max(count, 0));
    HandOverWhenFull();
  }
  void PackWriteProgress(int) override {}
  void UnpackProgress(int) override {}
  void BreakCheck() override {}
  void FileData(int event) override {
    if (event < 0 || event >= kFileDataEvents) return;
    batch_.AddFileData(event);
    HandOverWhenFull();
  }
  void PackSourceRewound() override { start_ = end_ = 0; }

  // The rest of the file's steps go to the job (false when it was cancelled).
  bool HandOverRest() {
    readSinceHandOver_ = 0;
    if (stopped_ || batch_.Empty()) return !stopped_;
    if (!job_->HandOver(batch_)) stopped_ = true;
    return !stopped_;
  }
  // What is left of a file that was not packed is not handed over.
  void DropRest() { batch_.Clear(); }

 private:
  bool HandOverWhenFull() {
    if (stopped_) return false;
    if (batch_.data.size() < kHandOverBytes && batch_.events.size() < kHandOverEvents &&
        readSinceHandOver_ < kHandOverRead)
      return true;
    return HandOverRest();
  }

  CodecIo& codec_;
  PackJob* job_ = nullptr;
  std::vector<uint8_t> piece_;
  PackBatch batch_;
  size_t start_ = 0;
  size_t end_ = 0;
  int readError_ = 0;
  bool stopped_ = false;
  uint64_t packedBytes_ = 0;
  uint64_t readSinceHandOver_ = 0;
};

// A worker thread's own packer, buffers and data path.
struct PackPool::Worker {
  Worker() : hooks(codec) { codec.hooks = &hooks; }
  CodecIo codec;
  RecordingHooks hooks;
};

// ---- PackPool -----------------------------------------------------------------

PackPool::PackPool(int threads) : threads_(std::max(threads, 1)), pool_(threads_) {
  for (int i = 0; i < threads_; i++) workers_.push_back(std::make_unique<Worker>());
}

PackPool::~PackPool() {
  for (InFlightJob& entry : jobs_) entry.job->Cancel();
}

uint64_t PackPool::RecordBytes(uint64_t size) {
  // A file that does not pack may take a little more than its size.
  return std::min<uint64_t>(size + size / 8 + kPieceAlign, kRecordDataLimit);
}

void PackPool::Submit(size_t key, uint64_t size, PackTask task) {
  auto job = std::make_shared<PackJob>(std::move(task), &counts_, RecordBytes(size));
  jobs_.push_back({key, job});
  pool_.Submit([this, job] { Pack(*job); });
}

PackJob* PackPool::Next(size_t key) {
  if (jobs_.empty() || jobs_.front().key != key) return nullptr;
  return jobs_.front().job.get();
}

void PackPool::Release(size_t key) {
  if (jobs_.empty() || jobs_.front().key != key) return;
  jobs_.front().job->Cancel();  // a job the writer left early stops here
  jobs_.front().job->Uncount();
  jobs_.pop_front();
}

void PackPool::Pack(PackJob& job) {
  if (job.Cancelled()) {
    job.Opened(platform::kNoHandle, {}, {}, {});
    job.Finish(PackJob::Outcome::kCancelled, false, 0);
    return;
  }
  const PackTask& task = job.Task();
  platform::FileResult<int> opened = platform::OpenFile(
      task.diskName, platform::OpenMode::Read,
      task.noSharing ? platform::Sharing::None : platform::Sharing::DenyWrite);
  platform::FileResult<platform::HandleFacts> facts;
  if (opened.ok()) facts = platform::GetHandleFacts(opened.value);
  if (!opened.ok() || !facts.ok()) {
    if (opened.ok()) platform::CloseFile(opened.value);
    job.Opened(platform::kNoHandle, {}, {}, {});
    job.Finish(PackJob::Outcome::kLeftToWriter, false, 0);
    return;
  }
  int handle = opened.value;
  platform::FileResult<platform::FileStamp> stamp;
  stamp.value = facts.value.stamp;
  platform::FileResult<uint32_t> mode;
  mode.value = facts.value.mode;
  platform::FileResult<uint32_t> time;
  time.value = facts.value.dosTime;
  job.Opened(handle, stamp, mode, time);
  auto size = static_cast<uint64_t>(stamp.value.size);
  if (size > task.sizeLimit) {
    job.Finish(PackJob::Outcome::kNotPacked, false, 0);
    return;
  }

  Worker* worker = workers_[static_cast<size_t>(WorkPool::CurrentWorker())].get();
  CodecIo& codec = worker->codec;
  worker->hooks.Begin(job);
  codec.packSourceHandle = handle;
  codec.packFromMemory = false;
  codec.packFromUnpacker = false;
  codec.packRemaining = static_cast<uint32_t>(size);
  codec.packTotalRead = 0;
  codec.packCrc = kCrc32Init;
  codec.packSourceChanged = false;
  codec.packPadShortSource = false;
  codec.cipherVersion = 0;
  codec.splitVolumes = false;
  codec.multimediaMode = task.multimediaMode;
  bool packed = PackFile(codec, false, task.searchDepth, task.windowSize) == CodecResult::kDone &&
                FlushPacker(codec) == CodecResult::kDone;
  // What was read before a read failed goes to the writer too, as it went before.
  if (packed || worker->hooks.ReadError() != 0) {
    worker->hooks.HandOverRest();
  } else {
    worker->hooks.DropRest();
  }
  PackJob::Outcome outcome = PackJob::Outcome::kPacked;
  if (!packed || worker->hooks.Stopped()) {
    // Whatever the packer holds belongs to this file: the next one starts afresh.
    codec.packer.reset();
    outcome = worker->hooks.ReadError() != 0 ? PackJob::Outcome::kReadFailed
                                             : PackJob::Outcome::kCancelled;
  }
  bool sourceChanged = codec.packSourceChanged;
  int readError = worker->hooks.ReadError();
  job.Finish(outcome, sourceChanged, readError, worker->hooks.PackedBytes(),
             codec.packTotalRead == size);
}

}  // namespace zab
