// The LZ front end of the 2.0 packer: match finding into a token buffer.
//
// Input is read into a ring window of 64 KB to 1 MB (SetWindowSize; 61440 bytes first,
// then up to the next multiple of 2048). At every position a hash of the next four
// bytes indexes the head table, whose entries chain back through earlier positions of
// the same hash; a second table keeps the latest position of each three-byte hash
// (length-3 matches are only allowed below distance 8192, where the nearest is the
// cheapest), and a small pair table remembers where each two-byte combination was last
// seen, the only source of length-2 matches. The best candidate obeys the format's
// length rules (3 bytes only below distance 8192, 4 from there, 5 from 256 KB); short
// matches far back are only taken when the code lengths of the previous block say they
// cost fewer bits than the literals. Lazy evaluation looks one position ahead at the
// higher levels. The deep levels also chain positions by a hash of six bytes: once the
// best match has five bytes, the search follows that chain, past the many candidates
// that share only four or five. The fastest level is greedy instead: it looks at the two latest
// positions of the four-byte hash only (a bucket of two), takes no length-2 or length-3
// matches, and keeps only the buckets up to date. The result is a stream of tokens
// (literal, match, far match, short match, repeat, old-distance match, file and mode
// marks, audio deltas) that the back end codes whenever the buffer is full, at mode
// switches and when asked to.
//
// The window, tables, distances and predictor state stay between the files of a
// solid archive, so a file can match into the ones before it. Reset() starts over.
// Positions are 32-bit stream positions (the window index is the position masked), so a
// table entry older than the window is told by one comparison with a cutoff; a match
// never reaches data that is about to be overwritten, nor before the stream's start.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "codec/audio.h"
#include "codec/codec_io.h"
#include "codec/format20.h"
#include "codec/multimedia_detect.h"
#include "codec/stretch_parser.h"

namespace zab {

// A fixed-size table of zeros, taken from calloc: a large block comes as fresh pages that
// are already zero, so a page the packer never writes (the chain tables at the fastest
// level, whose loop keeps only its buckets) is never touched, where a vector of zeros
// writes every one of them before the first byte is packed.
template <typename T>
class ZeroedTable {
 public:
  ZeroedTable() = default;
  explicit ZeroedTable(size_t count)
      : data_(static_cast<T*>(std::calloc(count, sizeof(T)))), size_(count) {
    if (data_ == nullptr && count > 0) throw std::bad_alloc();
  }
  T* data() { return data_.get(); }
  const T* data() const { return data_.get(); }
  size_t size() const { return size_; }
  T* begin() { return data_.get(); }
  T* end() { return data_.get() + size_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }

 private:
  struct Free {
    void operator()(T* p) const { std::free(p); }
  };
  std::unique_ptr<T[], Free> data_;
  size_t size_ = 0;
};

// Token kinds in the buffer (one kind byte, then its operands).
namespace lz_token {
constexpr uint8_t kLiteral = 0;      // + byte
constexpr uint8_t kMatch = 1;        // + length code, distance - 1 (low, high)
constexpr uint8_t kShortMatch = 2;   // + distance - 1 (0..255); length 2
constexpr uint8_t kRepeat = 3;       // the last match again (same length and distance)
constexpr uint8_t kOldDistance = 4;  // + age (0 = latest), length code
constexpr uint8_t kFileBegins = 5;   // a file's data begins
constexpr uint8_t kFileEnds = 6;     // a file's data ends
constexpr uint8_t kLeaveAudio = 7;   // back to LZ coding
constexpr uint8_t kEnterAudio = 8;   // + channel count: audio block from here
constexpr uint8_t kAudioDelta = 9;   // 9..12: + delta symbol of channel kind - 9
constexpr uint8_t kFarMatch = 13;    // + length code, distance - 1 (3 bytes, low first);
                                     //   a match more than 64 KB back
}  // namespace lz_token

// Length code of a new-distance match token: length - 3, minus 1 more from distance 8192
// and 1 more from 256 KB.
constexpr int MatchLengthCode(int length, uint32_t distance) {
  return length - 3 - (distance >= 0x2000 ? 1 : 0) - (distance >= 0x40000 ? 1 : 0);
}
// Length code of an old-distance token: length - 2, minus 1 from distance 257, 1 more
// from 8192 and 1 more from 256 KB.
constexpr int OldDistanceLengthCode(int length, uint32_t distance) {
  return length - 2 - (distance >= 0x101 ? 1 : 0) - (distance >= 0x2000 ? 1 : 0) -
         (distance >= 0x40000 ? 1 : 0);
}

class CodedSteps;

// Receives full token buffers: codes `count` bytes of tokens as one block.
// Returns 0, or -1 when writing the packed data failed.
class TokenConsumer {
 public:
  virtual ~TokenConsumer() = default;
  virtual int ConsumeTokens(const uint8_t* tokens, int count) = 0;
  // The same block with its coded steps and symbol counts (the match loops make them
  // as they go); a consumer that has no use for them takes the tokens alone.
  virtual int ConsumeSteps(const uint8_t* tokens, int count, const CodedSteps& steps) {
    (void)steps;
    return ConsumeTokens(tokens, count);
  }
};

class LzPack {
 public:
  static constexpr int kWindowSize = 0x10000;      // the default window: 64 KB
  static constexpr int kMaxWindowSize = 0x100000;  // the largest window: 1 MB
  static constexpr int kTokenBufferSize = 32768;  // a block is coded when this is full
  static constexpr int kMaxMatch = 257;           // longest match taken
  static constexpr int kLookAhead = 297;          // read more when fewer bytes are ahead
  static constexpr int kSwitchAhead = 272;        // mode switches taken this far ahead
  static constexpr int kFirstFill = 61440;        // first read of a fresh window
  static constexpr int kReadStep = 2048;          // later reads end on multiples of this

  // Allocates the window and tables once; they are reused for every file.
  LzPack();
  ~LzPack();

  // Forgets everything: tables, distances, position 0, predictor and mode. A window
  // size set since the last reset takes effect here.
  void Reset();

  // The window (the farthest a match reaches back): a power of two from kWindowSize to
  // kMaxWindowSize; other values are rounded up into that range. It takes effect at
  // the next non-solid file (or Reset), so a solid stream keeps the window it began with.
  void SetWindowSize(uint32_t size);
  // The window in use.
  uint32_t WindowSize() const { return windowSize_; }

  // Packs the input read through io.PackRead as one file: a file-begin token, the
  // file's tokens, a file-end token. Full buffers go to `consumer`; the tokens of the
  // file's end may stay pending (HandTokens). `solid` continues the window and tables
  // of the previous file; `searchDepth` is the level's value; `multimediaMode` is the
  // multimedia setting (0 off, 2 forced, else automatic). Returns 0, or -1 when a
  // read or the consumer failed (the file is then abandoned).
  int PackFile(PackIo& io, TokenConsumer& consumer, bool solid, int searchDepth,
               int multimediaMode);

  // Hands the pending tokens to `consumer` now (nothing when there are none).
  int HandTokens(TokenConsumer& consumer);

  int TokenCount() const { return tokenCount_; }
  const uint8_t* Tokens() const { return tokens_.data(); }
  // Drops the pending tokens without coding them.
  void DiscardTokens();
  // Input bytes that the pending tokens stand for.
  uint32_t PendingInputBytes() const { return pendingInput_; }

  // Rebuilds the tables from a window that an unpacker has filled (solid update):
  // `window` holds 64 KB exactly as the unpacker has it, `position` is where its next
  // byte goes. The window is copied; the next file continues from `position`. The
  // packer's window becomes 64 KB (the unpacker's).
  void PrimeFromWindow(const uint8_t* window, uint16_t position);
  // Loads the predictor state (the unpacker's, after a solid update's analysis).
  void PrimeAudio(const AudioState& state) { audio_ = state; }

  // Code lengths of the last LZ block (main then distance table, as a transmission lays
  // them out), or nullptr: used to judge whether short far matches pay. The costs are
  // taken from the array when this is called.
  void SetCostLengths(const uint8_t* lengths);

  const AudioState& Audio() const { return audio_; }
  const uint8_t* Window() const { return window_.data(); }

  // Positions are rebased (all table entries lowered) when they pass this; tests set a
  // low value to run through a rebase with little data.
  void SetRebasePoint(uint32_t position) { rebaseAt_ = position; }

  // Lets `parser` choose the tokens of the LZ stretches (nullptr: the front end's own
  // search). The parser must outlive its use; the next PackFile takes it.
  void SetParser(StretchParser* parser) { parser_ = parser; }

 private:
  static constexpr int kHeadBits = 15;         // buckets by four-byte hash (64 KB window)
  // Chain heads by four-byte hash (64 KB window): twice the buckets, so that fewer
  // positions of another four bytes share a chain and use up the search depth.
  static constexpr int kChainHeadBits = 16;
  static constexpr int kHead3Entries = 16384;  // latest position by three-byte hash
  static constexpr int kPairEntries = 4096;
  static constexpr int kWindowSlack = 512;  // mirror of the window start for linear reads
  static constexpr int kMaxSwitchQueue = 64;
  static constexpr uint32_t kRebaseAt = 0xF0000000u;

  // A candidate found by the search: length 1 = none.
  struct Match {
    int length;
    uint32_t distance;
  };
  struct SwitchEntry {
    uint32_t position;  // absolute
    uint8_t channels;
  };

  // kSixKept: whether the six-byte chains are kept, 0 or 1 when the loop is made for
  // one case, -1 when the tables say.
  template <typename Link, int kSixKept = -1>
  struct Tables;  // the window and table pointers, held in registers by the loops
  template <typename Link, int kSixKept = -1>
  Tables<Link, kSixKept> MakeTables();
  struct Effort;  // the level's search limits
  struct Reach;   // where sources may lie

  int Run();
  template <typename Link>
  int RunWith();
  template <typename Link>
  int RunFast(uint32_t& pos, uint32_t& literalRun, uint32_t stopAt);
  template <typename Link, bool kSixKept>
  int RunLazy(uint32_t& pos, uint32_t& literalRun, uint32_t stopAt);
  int RunParsed(uint32_t& pos, uint32_t stopAt);
  struct Walk;  // one chain walk in progress
  template <typename Link, bool kInsert, int kSixKept>
  Walk Begin(const Tables<Link, kSixKept>& t, const Effort& e, uint32_t p, uint32_t cutoff, int maxLength,
             bool search, int floor, int depth) const;
  template <typename Link, bool kSix, int kSixKept>
  void WalkChain(const Tables<Link, kSixKept>& t, const Effort& e, Walk& walk) const;
  template <typename Link, bool kInsert, int kSixKept>
  Match Find(const Tables<Link, kSixKept>& t, const Effort& e, uint32_t p, uint32_t cutoff, int maxLength,
             bool search, int floor, int depth) const;
  bool Accepts(const uint8_t* cur, int length, uint32_t distance, const Match& best,
               bool costed) const;
  Match BucketSearch(const uint8_t* w, uint32_t mask, uint32_t newer, uint32_t older, uint32_t p,
                     uint32_t cutoff, int maxLength) const;
  void ApplyWindowSize();
  Reach CurrentReach() const;
  uint32_t StopAt() const;
  void Rebase(uint32_t& pos);
  template <bool kStep = false>
  int WriteMatchToken(uint8_t* t, int length, uint32_t distance, uint64_t* step = nullptr);
  int ReadBlock();
  int MaybeConsume();
  int SpillTokens(int& count, uint32_t& pending, int& stepCount);
  int Consume();
  void Insert(uint32_t pos);
  void InsertSix(uint32_t pos);  // into the six-byte chains
  void FastInsert(uint32_t pos);
  int TakeSwitches(uint32_t pos);
  void AppendMark(uint8_t kind);
  void AppendMark2(uint8_t kind, uint8_t value);
  int EmitLiteralOrDelta(uint32_t pos);
  template <int kChannels>
  int RunAudio(uint32_t& pos);
  int EmitMatch(uint32_t pos, int length, uint32_t distance);
  int EmitMatchToken(int length, uint32_t distance);
  void PushDistance(uint32_t distance);
  void ClearDistances();
  int LiteralBits(const uint8_t* bytes, int count) const;
  bool MatchPays(const uint8_t* cur, int length, uint32_t distance) const;
  bool ShortMatchPays(const uint8_t* cur, uint32_t distance) const;

  // The window plus a mirror of its first kWindowSlack bytes.
  std::vector<uint8_t> window_;
  ZeroedTable<uint32_t> head_;
  ZeroedTable<uint32_t> buckets_;  // the fastest level's two latest positions per hash
  ZeroedTable<uint32_t> head3_;
  // Latest position by six-byte hash (kept at the deep levels): the walk goes on along
  // its chain once the best match is long enough.
  ZeroedTable<uint32_t> head6_;
  // The chains by window index, the four-byte one then the six-byte one: the distance back
  // to the previous position of the same hash. 16 bits for the 64 KB window (half the
  // cache the wider links take), 32 bits for the larger ones.
  ZeroedTable<uint16_t> links16_;
  ZeroedTable<uint32_t> links32_;
  std::vector<uint8_t> pair_;
  std::vector<uint8_t> tokens_;
  int tokenCount_ = 0;
  // The match loops' coded steps of the pending tokens, made up to token offset
  // codedUpTo_ (the rest are made when they are handed on).
  std::unique_ptr<CodedSteps> coded_;
  int codedUpTo_ = 0;
  int leadingMarks_ = 0;  // bytes at the buffer start that are only marks
  uint32_t pendingInput_ = 0;

  uint32_t windowSize_ = kWindowSize;
  uint32_t posMask_ = kWindowSize - 1;     // the window index is the position masked
  uint32_t nextWindowSize_ = kWindowSize;  // taken at the next reset
  int hashShift_ = 32 - kHeadBits;         // a four-byte hash is the product shifted by this
  int chainShift_ = 32 - kChainHeadBits;   // ... for the chain heads
  int hashShift6_ = 64 - kHeadBits;        // ... a six-byte hash (a 64-bit product)
  // A fresh stream's byte 0 lies at position windowSize_ (so p - distance never wraps).
  uint32_t savedPos_ = kWindowSize;   // position between files
  uint32_t dataEnd_ = kWindowSize;    // position up to which input has been read
  uint32_t validFrom_ = kWindowSize;  // first position that holds stream data
  uint32_t rebaseAt_ = kRebaseAt;
  bool firstFill_ = true;
  bool dataSeen_ = false;
  int lastReadCount_ = 0;
  int maxLength_ = kMaxMatch + 1;

  uint32_t lastDistance_ = 0;
  int lastLength_ = 0;
  uint32_t oldDistances_[4] = {};
  int oldIndex_ = 0;

  int searchDepth_ = 35;
  int insertLimit_ = 1000;
  bool fastLevel_ = false;  // the fastest level: buckets instead of the other tables
  bool sixChain_ = false;   // the six-byte chains are kept (the deep levels)
  int multimediaSetting_ = 0;

  // Multimedia state.
  bool audioMode_ = false;
  AudioState audio_;
  MultimediaDetector detector_;
  SwitchEntry switchQueue_[kMaxSwitchQueue];
  int switchHead_ = 0;
  int switchCount_ = 0;

  // Bits per symbol under the last LZ block's codes (unused symbols at a default).
  bool haveCosts_ = false;
  uint8_t literalBits_[256] = {};
  uint8_t matchBits_[4] = {};    // main symbol of length codes 0..3
  uint8_t distanceBits_[format20::kDistSymbols] = {};  // distance code and its extra bits, by slot
  uint8_t shortBits_[8] = {};    // length-2 symbol and its extra bits, by slot

  PackIo* io_ = nullptr;
  TokenConsumer* consumer_ = nullptr;

  StretchParser* parser_ = nullptr;
  uint32_t streamNumber_ = 0;  // changes when positions start over, for the parser
  std::vector<LzStep> steps_;
};

}  // namespace zab
