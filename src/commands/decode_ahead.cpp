// Decoding ahead: the silent header scan, the jobs and the workers' data paths.
#include "commands/decode_ahead.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <utility>

#include "archive/format.h"
#include "codec/cipher.h"
#include "codec/crc.h"
#include "codec/data_paths.h"
#include "platform/files.h"

namespace zab {
namespace {

// A file is decoded into memory ahead only up to this size (x, e); a test keeps
// nothing and takes files of any size.
constexpr uint32_t kFileLimit = 1u << 20;
// The decoded bytes of the files ahead, together.
constexpr uint64_t kHeldLimit = 16u << 20;
// Files ahead per worker: enough to keep every worker busy on small files.
constexpr size_t kJobsPerWorker = 16;
// The headers are read in pieces of this size.
constexpr size_t kScanPiece = 64 * 1024;
// How often the waiting walk runs its tick.
constexpr auto kWaitTick = std::chrono::milliseconds(50);

bool SameHeader(const FileHeader& a, const FileHeader& b) {
  return a.HeadFlags == b.HeadFlags && a.PackSize == b.PackSize && a.UnpSize == b.UnpSize &&
         a.FileCrc == b.FileCrc && a.UnpVer == b.UnpVer && a.Method == b.Method;
}

}  // namespace

// The worker's own handle on the archive, closed when the last job lets go of it.
struct DecodeAhead::SharedHandle {
  explicit SharedHandle(int handle) : handle(handle) {}
  ~SharedHandle() {
    if (handle >= 0) platform::CloseFile(handle);
  }
  SharedHandle(const SharedHandle&) = delete;
  SharedHandle& operator=(const SharedHandle&) = delete;
  const int handle;
};

struct DecodeAhead::Job {
  int64_t dataOffset = 0;
  FileHeader header;
  std::string password;             // the worker's copy, wiped when the job is done with
  uint64_t passwordGeneration = 0;  // the walk's: which password the job was made with
  bool keepData = false;
  std::shared_ptr<SharedHandle> archive;
  uint64_t held = 0;  // its part of bytesHeld_

  std::atomic<bool> cancelled{false};
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;  // guarded by mutex
  bool good = false;  // the unpacker ran to its end without a failing callback
  DecodedFile result;

  void Finish(bool ok) {
    std::fill(password.begin(), password.end(), '\0');
    {
      std::lock_guard<std::mutex> lock(mutex);
      good = ok;
      done = true;
    }
    finished.notify_all();
  }
};

namespace {

// The data paths of a worker: packed bytes read at an offset of its own, the
// unpacked ones kept in the job's buffer, nothing shown.
class WorkerHooks : public DataPathHooks {
 public:
  void Start(int handle, int64_t offset, std::vector<uint8_t>* output,
             const std::atomic<bool>* cancelled) {
    handle_ = handle;
    position_ = offset;
    output_ = output;
    cancelled_ = cancelled;
  }

  int ReadPackSource(int, uint8_t*, int) override { return -1; }
  int ReadArchive(int handle, uint8_t* buffer, int count) override {
    if (cancelled_->load(std::memory_order_relaxed) || handle != handle_) return -1;
    platform::FileResult<size_t> got =
        platform::ReadFileAt(handle, buffer, static_cast<size_t>(count), position_);
    if (!got.ok()) return -1;
    position_ += static_cast<int64_t>(got.value);
    return static_cast<int>(got.value);
  }
  int WriteArchive(int, const uint8_t*, int) override { return -1; }
  int WriteOutput(int, const uint8_t* buffer, int count, bool) override {
    if (output_ == nullptr) return count;
    output_->insert(output_->end(), buffer, buffer + count);
    return count;
  }
  void NextVolume() override {}  // never: a split file is not decoded ahead
  void VolumeFull() override {}
  void PackReadProgress(int) override {}
  void PackWriteProgress(int) override {}
  void UnpackProgress(int) override {}
  void BreakCheck() override {}

 private:
  int handle_ = -1;
  int64_t position_ = 0;
  std::vector<uint8_t>* output_ = nullptr;
  const std::atomic<bool>* cancelled_ = nullptr;
};

// A worker's unpackers, kept for the next job it runs.
struct WorkerCodec {
  CodecIo io;
  WorkerHooks hooks;
};

// The workers' codecs not in use, shared by the jobs.
struct CodecShelf {
  std::mutex mutex;
  std::vector<std::unique_ptr<WorkerCodec>> idle;

  std::unique_ptr<WorkerCodec> Take() {
    std::lock_guard<std::mutex> lock(mutex);
    if (idle.empty()) return std::make_unique<WorkerCodec>();
    std::unique_ptr<WorkerCodec> codec = std::move(idle.back());
    idle.pop_back();
    return codec;
  }
  void Give(std::unique_ptr<WorkerCodec> codec) {
    std::lock_guard<std::mutex> lock(mutex);
    idle.push_back(std::move(codec));
  }
};

// Decodes one file as the walk's own run would (the same unpacker for the same
// header), on the calling worker.
bool DecodeFile(WorkerCodec& codec, const FileHeader& header, const std::string& password,
                int handle, int64_t dataOffset, DecodedFile& result,
                const std::atomic<bool>& cancelled, bool keepData) {
  CodecIo& io = codec.io;
  if (keepData) result.data.reserve(header.UnpSize);
  codec.hooks.Start(handle, dataOffset, keepData ? &result.data : nullptr, &cancelled);
  io.hooks = &codec.hooks;
  io.BeginUnpackFromFile(handle, header.PackSize, false, header.UnpSize, -1, false);
  if (header.HeadFlags & kFilePassword) {
    SetCipherKey(io.cipher, password);
    io.cipherVersion = header.UnpVer;
  }

  CodecResult ran = CodecResult::kDone;
  if (header.Method == kMethodStore) {
    if (CopyStored(io) < 0) ran = CodecResult::kFailed;
  } else if (header.UnpVer <= kUnpVer15) {
    ran = UnpackFile(io, false, false);
  } else if (header.DictionaryBits() != 0) {
    ran = UnpackLargeDictionary(io, false);
  } else {
    ran = UnpackFile(io, false, true);
  }
  WipeCipherState(io.cipher);
  io.cipherVersion = 0;
  io.hooks = nullptr;

  result.unpackCrc = io.unpackCrc;
  result.unpackTotalWritten = io.unpackTotalWritten;
  result.unpackTotalRead = io.unpackTotalRead;
  result.unpackRemaining = io.unpackRemaining;
  result.destRemaining = io.destRemaining;
  return ran == CodecResult::kDone && !cancelled.load();
}

}  // namespace

struct DecodeAhead::Shelf : CodecShelf {};

DecodeAhead::DecodeAhead(int workers, bool keepData)
    : workers_(std::max(workers, 1)),
      keepData_(keepData),
      shelf_(std::make_shared<Shelf>()) {}

DecodeAhead::~DecodeAhead() {
  Forget();
  pool_.reset();  // runs out the queue: cancelled jobs end at once
  std::fill(password_.begin(), password_.end(), '\0');
}

void DecodeAhead::Forget() {
  for (std::shared_ptr<Job>& job : jobs_) Drop(job);
  jobs_.clear();
  bytesHeld_ = 0;
  handle_.reset();
  walkHandle_ = -1;
  scanEnded_ = true;
  piece_.clear();
}

void DecodeAhead::Drop(std::shared_ptr<Job>& job) {
  job->cancelled.store(true);
  bytesHeld_ -= std::min(bytesHeld_, job->held);
  job->held = 0;
}

bool DecodeAhead::Take(int handle, uint32_t volume, int64_t dataOffset, int64_t nextBlock,
                       const FileHeader& header, const std::string& password, DecodedFile& decoded,
                       const std::function<void()>& waitTick) {
  if (handle != walkHandle_ || volume != volume_ || !handle_) {
    Forget();
    platform::FileResult<int> copy = platform::DuplicateHandle(handle);
    if (!copy.ok()) return false;
    handle_ = std::make_shared<SharedHandle>(copy.value);
    platform::FileResult<int64_t> size = platform::FileSize(copy.value);
    archiveSize_ = size.ok() ? size.value : 0;
    walkHandle_ = handle;
    volume_ = volume;
    scanOffset_ = nextBlock;
    scanEnded_ = false;
  }
  if (password_ != password) {
    std::fill(password_.begin(), password_.end(), '\0');
    password_ = password;
    passwordGeneration_++;
  }

  // Files the walk passed by are of no use any more.
  while (!jobs_.empty() && jobs_.front()->dataOffset < dataOffset) {
    Drop(jobs_.front());
    jobs_.pop_front();
  }
  std::shared_ptr<Job> mine;
  if (!jobs_.empty() && jobs_.front()->dataOffset == dataOffset) {
    mine = std::move(jobs_.front());
    jobs_.pop_front();
    bytesHeld_ -= std::min(bytesHeld_, mine->held);
    mine->held = 0;
  }
  // The scan stopped before this file (at a header it does not take on): it
  // goes on after it.
  if (scanOffset_ < nextBlock) {
    for (std::shared_ptr<Job>& job : jobs_) Drop(job);
    jobs_.clear();
    scanOffset_ = nextBlock;
    scanEnded_ = false;
  }
  Refill();
  if (!mine) return false;

  const bool usable =
      SameHeader(mine->header, header) &&
      ((header.HeadFlags & kFilePassword) == 0 || mine->passwordGeneration == passwordGeneration_);
  if (!usable) {
    mine->cancelled.store(true);
    return false;
  }
  std::unique_lock<std::mutex> lock(mine->mutex);
  while (!mine->done) {
    if (mine->finished.wait_for(lock, kWaitTick) == std::cv_status::timeout) {
      lock.unlock();
      if (waitTick) waitTick();
      lock.lock();
    }
  }
  if (!mine->good) return false;
  decoded = std::move(mine->result);
  return true;
}

// Reads count bytes at offset through the scan's piece buffer: null when the
// archive ends first.
const uint8_t* DecodeAhead::ScanBytes(int64_t offset, size_t count) {
  if (offset >= pieceStart_ &&
      offset + static_cast<int64_t>(count) <= pieceStart_ + static_cast<int64_t>(piece_.size()))
    return piece_.data() + (offset - pieceStart_);
  piece_.resize(std::max(kScanPiece, count));
  platform::FileResult<size_t> got =
      platform::ReadFileAt(handle_->handle, piece_.data(), piece_.size(), offset);
  piece_.resize(got.ok() ? got.value : 0);
  pieceStart_ = offset;
  if (piece_.size() < count) return nullptr;
  return piece_.data();
}

void DecodeAhead::Refill() {
  const size_t jobLimit = kJobsPerWorker * static_cast<size_t>(workers_);
  // Filled up in batches, so that busy workers find new jobs without a wake-up.
  if (jobs_.size() > jobLimit / 2 && bytesHeld_ < kHeldLimit / 2) return;
  while (!scanEnded_ && jobs_.size() < jobLimit && bytesHeld_ < kHeldLimit) ScanOne();
}

// Looks at the block at scanOffset_ and moves past it, putting a plain file to
// work. Anything the walk would report (a broken or cut header) ends the scan.
void DecodeAhead::ScanOne() {
  const uint8_t* bytes = ScanBytes(scanOffset_, kBlockHeaderSize);
  std::optional<BlockHeader> block;
  if (bytes != nullptr) block = BlockHeader::Decode(bytes, kBlockHeaderSize);
  if (bytes != nullptr && !block) {
    // A block with its AddSize field: the longer form.
    bytes = ScanBytes(scanOffset_, kLongBlockHeaderSize);
    if (bytes != nullptr) block = BlockHeader::Decode(bytes, kLongBlockHeaderSize);
  }
  if (!block || block->HeadSize < kMinHeadSize) {
    scanEnded_ = true;
    return;
  }
  const int64_t blockStart = scanOffset_;
  const int64_t nextBlock = blockStart + static_cast<int64_t>(block->BlockLength());
  if (nextBlock > archiveSize_) {
    scanEnded_ = true;
    return;
  }
  if (block->HeadType != kFileType) {
    scanOffset_ = nextBlock;
    return;
  }
  bytes = ScanBytes(blockStart, kFileHeaderSize);
  if (bytes == nullptr) {
    scanEnded_ = true;
    return;
  }
  const FileHeader header = FileHeader::Decode(bytes);
  bytes = ScanBytes(blockStart, kFileHeaderSize + header.NameSize);
  if (bytes == nullptr) {
    scanEnded_ = true;
    return;
  }
  const std::string_view name(reinterpret_cast<const char*>(bytes) + kFileHeaderSize,
                              header.NameSize);
  if (!header.HeadCrcMatches(name) || header.HeadSize < kFileHeaderSize + header.NameSize) {
    scanEnded_ = true;
    return;
  }
  scanOffset_ = nextBlock;

  const uint32_t attributes = header.DosAttributes();
  const bool plain = (header.HeadFlags & (kFileSplitBefore | kFileSplitAfter | kFileSolid)) == 0 &&
                     (attributes & (kAttrDosDirectory | kAttrDosLabel)) == 0 &&
                     header.UnpVer >= kUnpVerMin && header.UnpVer <= kUnpVerMax &&
                     ((header.HeadFlags & kFilePassword) == 0 || !password_.empty()) &&
                     (!keepData_ || header.UnpSize <= kFileLimit);
  if (!plain) return;

  auto job = std::make_shared<Job>();
  job->dataOffset = nextBlock - static_cast<int64_t>(header.PackSize);
  job->header = header;
  if (header.HeadFlags & kFilePassword) job->password = password_;
  job->passwordGeneration = passwordGeneration_;
  job->keepData = keepData_;
  job->archive = handle_;
  job->held = keepData_ ? header.UnpSize : 0;
  bytesHeld_ += job->held;
  jobs_.push_back(job);

  std::shared_ptr<Shelf> shelf = shelf_;
  // The threads start with the first file handed to them: an archive of one file (or of
  // none that qualify) never starts them.
  if (!pool_) pool_ = std::make_unique<WorkPool>(workers_);
  pool_->Submit([job, shelf] {
    if (job->cancelled.load()) {
      job->Finish(false);
      return;
    }
    std::unique_ptr<WorkerCodec> codec = shelf->Take();
    bool ok = DecodeFile(*codec, job->header, job->password, job->archive->handle, job->dataOffset,
                         job->result, job->cancelled, job->keepData);
    shelf->Give(std::move(codec));
    job->archive.reset();
    job->Finish(ok);
  });
}

}  // namespace zab
