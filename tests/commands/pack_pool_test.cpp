// The workers' side of parallel packing: a worker's record holds exactly what a
// packer of this thread writes for the file, it never grows past its bound while
// nobody takes it, and a file that ends early is left to the writer until the
// writer streams it.
#include "commands/pack_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "codec/packer20.h"
#include "support/scratch_dir.h"
#include "support/test_data.h"

namespace zab {
namespace {

using namespace std::chrono_literals;

// Packs from memory into memory, as the add command's packer does for a file.
struct MemoryPackIo : PackIo {
  std::string input;
  size_t position = 0;
  std::string output;
  int PackRead(uint8_t* buffer, int count) override {
    size_t n = std::min(static_cast<size_t>(count), input.size() - position);
    std::memcpy(buffer, input.data() + position, n);
    position += n;
    return static_cast<int>(n);
  }
  int PackWrite(uint8_t* buffer, int count) override {
    output.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(count));
    return count;
  }
};

std::string PackedHere(const std::string& data, int level) {
  MemoryPackIo io;
  io.input = data;
  Packer20 packer;
  packer.ResetPackState(false);
  EXPECT_EQ(packer.PackFile(io, false, SearchDepthForLevel(level), 0), 0);
  EXPECT_EQ(packer.Flush(io), 0);
  return io.output;
}

// Everything the worker wrote for the file, without the pieces' padding.
std::string Drain(PackJob& job, std::vector<PackEvent>* kept = nullptr) {
  std::string packed;
  std::vector<PackEvent> events;
  std::vector<uint8_t> data;
  for (;;) {
    PackJob::Take taken = job.TakeRecorded(events, data, 1000ms);
    if (taken == PackJob::Take::kEnd) break;
    if (taken == PackJob::Take::kNothingYet) continue;
    size_t offset = 0;
    for (const PackEvent& event : events) {
      if (kept) kept->push_back(event);
      if (event.kind != PackEvent::Kind::kWrite) continue;
      packed.append(reinterpret_cast<const char*>(data.data() + offset),
                    static_cast<size_t>(event.count));
      offset += (static_cast<size_t>(event.count) + 15) / 16 * 16;
    }
  }
  return packed;
}

class PackPoolTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& data) {
    std::string path = scratch_.dir() + "/" + name;
    std::ofstream(path, std::ios::binary) << data;
    return path;
  }
  PackTask Task(const std::string& path, int level = 3) {
    PackTask task;
    task.diskName = path;
    task.searchDepth = SearchDepthForLevel(level);
    task.sizeLimit = 0xFFFFFFFFu;
    return task;
  }
  test::ScratchDir scratch_{"packpool"};
};

TEST_F(PackPoolTest, RecordsWhatAPackerOfThisThreadWrites) {
  struct Case {
    const char* what;
    std::string data;
    int level;
  };
  const Case cases[] = {
      {"empty", "", 3},
      {"text", test::TextData(300000, 4), 3},
      {"text at the best level", test::TextData(200000, 5), 5},
      {"noise", test::RandomData(150000, 6), 1},
  };
  PackPool pool(4);
  size_t key = 0;
  for (const Case& c : cases) pool.Submit(key++, c.data.size(), Task(Write(c.what, c.data), c.level));
  key = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PackJob* job = pool.Next(key);
    ASSERT_NE(job, nullptr);
    ASSERT_TRUE(job->StartStreaming());
    std::vector<PackEvent> events;
    EXPECT_TRUE(Drain(*job, &events) == PackedHere(c.data, c.level));
    EXPECT_EQ(job->GetOutcome(), PackJob::Outcome::kPacked);
    EXPECT_FALSE(job->SourceChanged());
    // The last read has seen the whole file.
    uint64_t totalRead = 0;
    for (const PackEvent& event : events)
      if (event.kind == PackEvent::Kind::kRead) totalRead = event.totalRead;
    EXPECT_EQ(totalRead, c.data.size());
    pool.Release(key++);
  }
}

// A file whose packed data came out no larger than the file is closed by its
// worker: the files ahead of the writer need not be open. One that came out
// larger stays open, as the writer stores it instead and reads it again.
TEST_F(PackPoolTest, AWorkerClosesAFileOnlyWhenTheWriterCannotNeedItAgain) {
  struct Case {
    const char* what;
    std::string data;
    bool closed;
  };
  const Case cases[] = {
      {"text", test::TextData(100000, 4), true},
      {"noise", test::RandomData(20000, 6), false},
      {"empty", "", false},  // the packed data of nothing is larger than nothing
  };
  PackPool pool(2);
  size_t key = 0;
  for (const Case& c : cases) pool.Submit(key++, c.data.size(), Task(Write(c.what, c.data)));
  EXPECT_EQ(pool.FilesMayBeOpen(), std::size(cases));
  size_t stillOpen = std::size(cases);
  key = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PackJob* job = pool.Next(key);
    ASSERT_NE(job, nullptr);
    Drain(*job);  // to its end: the worker is done with the file
    EXPECT_EQ(job->GetOutcome(), PackJob::Outcome::kPacked);
    if (c.closed) stillOpen--;
    EXPECT_EQ(pool.FilesMayBeOpen(), stillOpen);
    int handle = job->TakeHandle();
    EXPECT_EQ(job->ClosedByWorker(), c.closed);
    EXPECT_EQ(handle == platform::kNoHandle, c.closed);
    if (handle != platform::kNoHandle) platform::CloseFile(job->ReleaseHandle());
    pool.Release(key++);
    if (!c.closed) stillOpen--;
    EXPECT_EQ(pool.FilesMayBeOpen(), stillOpen);
  }
  EXPECT_EQ(pool.InFlightBytes(), 0u);
}

TEST_F(PackPoolTest, ARecordNobodyTakesStaysBounded) {
  PackPool pool(1);
  pool.Submit(0, 4 << 20, Task(Write("noise", test::RandomData(4 << 20, 7)), 1));
  PackJob* job = pool.Next(0);
  ASSERT_NE(job, nullptr);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(job->GetOutcome(), PackJob::Outcome::kPending);  // waiting for room
  std::vector<PackEvent> events;
  std::vector<uint8_t> data;
  ASSERT_EQ(job->TakeRecorded(events, data, 1000ms), PackJob::Take::kGot);
  EXPECT_LE(data.size(), 256u * 1024);
  // Released early, the worker stops and lets go of the file.
  pool.Release(0);
}

TEST_F(PackPoolTest, AFileThatEndedEarlyIsLeftToTheWriterUntilItStreams) {
  PackJob job(Task("unused"));
  EXPECT_FALSE(job.SourceEndedShort());
  EXPECT_FALSE(job.StartStreaming());

  PackJob streamed(Task("unused"));
  EXPECT_TRUE(streamed.StartStreaming());
  EXPECT_TRUE(streamed.SourceEndedShort());  // its size stands in a header: it is padded
}

TEST_F(PackPoolTest, AFileThatCannotBeOpenedIsLeftToTheWriter) {
  PackPool pool(2);
  pool.Submit(0, 100, Task(scratch_.dir() + "/missing"));
  PackJob* job = pool.Next(0);
  ASSERT_NE(job, nullptr);
  while (!job->WaitOpened(100ms)) {
  }
  EXPECT_EQ(job->Handle(), platform::kNoHandle);
  std::vector<PackEvent> events;
  std::vector<uint8_t> data;
  EXPECT_EQ(job->TakeRecorded(events, data, 1000ms), PackJob::Take::kEnd);
  EXPECT_EQ(job->GetOutcome(), PackJob::Outcome::kLeftToWriter);
  pool.Release(0);
}

}  // namespace
}  // namespace zab
