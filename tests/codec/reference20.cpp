/*
 * Decodes packed 2.0 files one at a time through an UnpackIo, slowly and plainly. Expand drives
 * the rest: Refill brings in packed bytes, ReadTables builds the code tables, and each symbol
 * becomes a literal, a copy or an audio byte that Put appends and Flush writes out. Positions
 * count up from the last reset, while large_ selects a full history or a 64 KB ring as storage.
 * Tables, window, recent distances and audio state outlive a call, so solid files must be decoded
 * in order on one object, after a non-solid first.
 */
#include "codec/reference20.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "codec/format20.h"

namespace zab::test {

using namespace format20;

Reference20::Reference20(bool large) : large_(large), window_(65536, 0) {
  main_.count = 298;
  dist_.count = 48;
  len_.count = 28;
  bl_.count = 19;
  for (Decoder* d : {&main_, &dist_, &len_, &bl_}) d->symbols.assign(d->count, 0);
  for (Decoder& d : audio_) d.count = 257, d.symbols.assign(257, 0);
}

uint32_t Reference20::Peek() const {
  // Three bytes hold the 16 bits wanted, as inBit_ is at most 7; callers refill before inPos_
  // nears the buffer's end.
  uint32_t v = (buf_[inPos_] << 16) | (buf_[inPos_ + 1] << 8) | buf_[inPos_ + 2];
  return (v >> (8 - inBit_)) & 0xFFFF;
}
void Reference20::Skip(int n) {
  inBit_ += n;
  inPos_ += inBit_ / 8;
  inBit_ %= 8;
}
uint32_t Reference20::Bits(int n) {
  uint32_t v = Peek() >> (16 - n);
  Skip(n);
  return v;
}

// Sets up canonical decoding: limit[L] is the end of the codes of length L, left-aligned to 16
// bits, and symbols is ordered by length, then number. Lengths 1, 2, 2 give limit[1] = 0x8000,
// limit[2] = 0x10000 capped to 0xFFFF, and first[2] = 1.
void Reference20::Build(Decoder& d, const uint8_t* lengths) {
  uint32_t count[16] = {};
  for (int i = 0; i < d.count; i++) count[lengths[i] & 15]++;
  count[0] = 0;
  uint64_t c = 0;
  for (int L = 1; L <= 15; L++) {
    c = 2 * (c + count[L]);
    d.limit[L] = static_cast<uint32_t>(std::min<uint64_t>(c << (15 - L), 0xFFFF));
    d.first[L] = d.first[L - 1] + count[L - 1];
  }
  uint32_t next[16];
  std::memcpy(next, d.first, sizeof next);
  for (int s = 0; s < d.count; s++)
    if (lengths[s] & 15) d.symbols[next[lengths[s] & 15]++] = static_cast<uint16_t>(s);
}

int Reference20::DecodeSymbol(const Decoder& d) {
  // With the lowest bit cleared, v stays below a limit capped at 0xFFFF. For lengths 1, 2, 2, v =
  // 0xC000 is past limit[1], so L = 2 and the index is 1 + (0x4000 >> 14) = 2.
  uint32_t v = Peek() & 0xFFFE;
  int L = 15;
  for (int k = 1; k <= 14; k++)
    if (v < d.limit[k]) {
      L = k;
      break;
    }
  Skip(L);
  uint32_t prevLimit = L == 1 ? 0 : d.limit[L - 1];
  uint32_t i = d.first[L] + ((v - prevLimit) >> (16 - L));
  if (i >= static_cast<uint32_t>(d.count)) i = 0;
  return d.symbols[i];
}

void Reference20::Refill(UnpackIo& io) {
  // The last 32 bytes move to the front so that unread ones survive. This needs inPos_ at 8160 or
  // more: 8163 becomes 3.
  std::memmove(buf_, buf_ + 8160, 32);
  inPos_ &= 31;
  int got = io.UnpackRead(buf_ + 32, 8160);
  if (got < 8160) ended_ = true;  // the last of the packed data
  if (got > 0) {
    inEnd_ = got + 32;
    return;
  }
  // No new bytes came, so inEnd_ moves down with the carried ones and still marks where the data
  // stop.
  inEnd_ = inEnd_ > 8160 ? inEnd_ - 8160 : 0;
}

void Reference20::ReadTables(UnpackIo& io) {
  if (inPos_ > 8167) Refill(io);
  bool audio = Bits(1);
  bool keep = Bits(1);
  // With the keep bit set, the new lengths are differences from the last table's, whichever kind
  // it was.
  if (!keep) std::memset(prev_, 0, sizeof prev_);
  int size = 374;
  if (audio) {
    channels_ = static_cast<int>(Bits(2)) + 1;
    if (current_ >= channels_) current_ = 0;
    size = 257 * channels_;
  }
  uint8_t bl[19];
  for (uint8_t& b : bl) b = static_cast<uint8_t>(Bits(4));
  Build(bl_, bl);
  uint8_t t[1028];
  // Entries past size keep their old lengths, for a later table that builds on them.
  std::memcpy(t, prev_, sizeof t);
  for (int i = 0; i < size;) {
    if (inPos_ > 8187) Refill(io);
    int s = DecodeSymbol(bl_);
    if (s < 16) {
      t[i] = static_cast<uint8_t>((s + prev_[i]) & 15);
      i++;
    } else {
      int n;
      uint8_t v = 0;
      if (s == 16) {
        n = static_cast<int>(Bits(2)) + 3;
        v = i > 0 ? t[i - 1] : 0;
      } else if (s == 17) {
        n = static_cast<int>(Bits(3)) + 3;
      } else {
        n = static_cast<int>(Bits(7)) + 11;
      }
      while (n-- > 0 && i < size) t[i++] = v;
    }
  }
  audioBlock_ = audio;
  if (audio) {
    for (int k = 0; k < channels_; k++) Build(audio_[k], t + 257 * k);
  } else {
    Build(main_, t);
    Build(dist_, t + 298);
    Build(len_, t + 346);
  }
  std::memcpy(prev_, t, sizeof t);
}

uint8_t Reference20::At(uint64_t absolute) const {
  if (large_) return absolute < history_.size() ? history_[absolute] : 0;
  return window_[absolute & 0xFFFF];
}

void Reference20::Put(uint8_t b) {
  if (large_) {
    history_.push_back(b);
  } else {
    window_[pos_ & 0xFFFF] = b;
  }
  pos_++;
}

void Reference20::Flush(UnpackIo& io, uint64_t maxBytes) {
  uint64_t n = std::min(pos_ - flushed_, maxBytes);
  std::vector<uint8_t> out;
  for (uint64_t i = 0; i < n; i++)
    out.push_back(large_ ? history_[flushed_ + i] : window_[(flushed_ + i) & 0xFFFF]);
  if (n) io.UnpackWrite(out.data(), static_cast<int>(n));
  // Bytes above maxBytes are dropped from the output for good, but stay available as copy sources.
  flushed_ = pos_;
}

bool Reference20::Expand(UnpackIo& io, bool solid) {
  if (!solid) {
    current_ = 0;
    sharedDelta_ = 0;
    for (Channel& c : ch_) c = Channel();
    std::fill(std::begin(recent_), std::end(recent_), 0);
    recentIndex_ = 0;
    lastLength_ = lastDistance_ = 0;
    std::fill(window_.begin(), window_.end(), 0);
    history_.clear();
    std::memset(prev_, 0, sizeof prev_);
    for (Decoder* d :
         {&main_, &dist_, &len_, &bl_, &audio_[0], &audio_[1], &audio_[2], &audio_[3]}) {
      std::fill(std::begin(d->limit), std::end(d->limit), 0);
      std::fill(std::begin(d->first), std::end(d->first), 0);
      std::fill(d->symbols.begin(), d->symbols.end(), 0);
    }
    audioBlock_ = false;
    pos_ = flushed_ = 0;
  }
  ended_ = exhausted_ = false;
  inPos_ = inBit_ = 0;
  int got = io.UnpackRead(buf_, 8192);
  inEnd_ = got > 0 ? got : 0;
  if (got < 8192) ended_ = true;
  // A solid file goes on with the tables left by the file before it.
  if (!solid) ReadTables(io);
  int64_t& dest = io.destRemaining;
  dest -= 1;
  while (dest >= 0) {
    // Once the packed data are used up, no symbol begins past them.
    if (ended_ && inPos_ >= static_cast<uint32_t>(inEnd_)) {
      exhausted_ = true;
      break;
    }
    if (inPos_ > 8162) {
      Refill(io);
      if (exhausted_) break;
    }
    if (large_) {
      if (pos_ - flushed_ >= 65536) Flush(io, ~0ull);
    } else {
      uint32_t freeBytes = (static_cast<uint32_t>(flushed_) - static_cast<uint32_t>(pos_)) & 0xFFFF;
      // Write before the ring runs into unflushed bytes: with flushed_ at 0 and pos_ at 65300, 236
      // places are free. 0 free means nothing is pending.
      if (freeBytes > 0 && freeBytes < 270) Flush(io, ~0ull);
    }
    if (audioBlock_) {
      int s = DecodeSymbol(audio_[current_]);
      if (s == 256) {
        ReadTables(io);
        if (exhausted_) break;
        continue;
      }
      Channel& r = ch_[current_];
      r.byteCount++;
      r.pd[3] = r.pd[2];
      r.pd[2] = r.pd[1];
      r.pd[1] = r.lastDelta - r.pd[0];
      r.pd[0] = r.lastDelta;
      int p = 8 * r.lastByte + r.w[0] * r.pd[0] + r.w[1] * r.pd[1] + r.w[2] * r.pd[2] +
              r.w[3] * r.pd[3] + r.w[4] * sharedDelta_;
      int predicted = (p >> 3) & 0xFF;
      int byte = (predicted - s) & 0xFF;
      int D = 8 * static_cast<int8_t>(s);
      int terms[5] = {r.pd[0], r.pd[1], r.pd[2], r.pd[3], sharedDelta_};
      // err[0] sums the error as it is; each pair after it sums the error with one weight a step
      // lower or higher. D is scaled by 8 like p.
      r.err[0] = (r.err[0] + std::abs(D)) & 0xFFFF;
      for (int t = 0; t < 5; t++) {
        r.err[1 + 2 * t] = (r.err[1 + 2 * t] + std::abs(D - terms[t])) & 0xFFFF;
        r.err[2 + 2 * t] = (r.err[2 + 2 * t] + std::abs(D + terms[t])) & 0xFFFF;
      }
      r.lastDelta = sharedDelta_ = static_cast<int8_t>(byte - r.lastByte);
      r.lastByte = byte;
      // Every 32 bytes the best single weight step is taken, if it beats no change: index 4 raises
      // w[1]. Weights stay within -17 to 16.
      if (r.byteCount % 32 == 0) {
        int k = 0;
        for (int j = 1; j < 11; j++)
          if (r.err[j] < r.err[k]) k = j;
        std::fill(std::begin(r.err), std::end(r.err), 0u);
        if (k > 0) {
          int& w = r.w[(k - 1) / 2];
          if (k % 2 == 1 && w >= -16) w--;
          if (k % 2 == 0 && w < 16) w++;
        }
      }
      current_ = (current_ + 1) % channels_;
      Put(static_cast<uint8_t>(byte));
      dest--;
      continue;
    }
    int m = DecodeSymbol(main_);
    uint32_t length, distance;
    if (m < 256) {
      Put(static_cast<uint8_t>(m));
      dest--;
      continue;
    } else if (m >= 270) {
      int slot = m - 270;
      length = kLengthBase[slot] + 3 + Bits(kLengthExtra[slot]);
      int d = DecodeSymbol(dist_);
      distance = kDistBase[d] + 1 + Bits(kDistExtra[d]);
      if (!large_) distance &= 0xFFFF;
      if (distance >= 0x2000) length++;
      if (distance >= 0x40000) length++;
    } else if (m == 269) {
      ReadTables(io);
      if (exhausted_) break;
      continue;
    } else if (m == 256) {
      length = lastLength_;
      distance = lastDistance_;
    } else if (m < 261) {
      distance = recent_[(recentIndex_ - (m - 256)) & 3];
      int l = DecodeSymbol(len_);
      length = kLengthBase[l] + 2 + Bits(kLengthExtra[l]);
      if (distance >= 0x101) length++;
      if (distance >= 0x2000) length++;
      if (distance >= 0x40000) length++;
    } else {
      int k = m - 261;
      distance = kShortDistBase[k] + 1 + Bits(kShortDistExtra[k]);
      length = 2;
    }
    recent_[recentIndex_ & 3] = distance;
    recentIndex_++;
    lastDistance_ = distance;
    lastLength_ = length;
    dest -= length;
    // Distance 0 stands for 65536. The ring needs no such step: its own place, read before it is
    // written, holds the byte from 65536 back.
    uint32_t back = (large_ && distance == 0) ? 65536 : distance;
    for (uint32_t i = 0; i < length; i++) {
      uint64_t here = pos_;
      Put(large_ ? (here >= back ? At(here - back) : 0) : At(here - back));
    }
  }
  bool ended = !exhausted_;
  // Tables for a following solid file may come after the last symbol; if the extra symbol read
  // here does not announce them, it is dropped.
  if (!exhausted_ && inEnd_ >= static_cast<int>(inPos_) + 5) {
    int s = audioBlock_ ? DecodeSymbol(audio_[current_]) : DecodeSymbol(main_);
    if (s == (audioBlock_ ? 256 : 269)) ReadTables(io);
  }
  // The last copy may run past the file's size. For 10 bytes dest starts at 9; 8 literals leave 1,
  // a copy of 5 leaves -4, and the 3 bytes too many are not written.
  int64_t overshoot = dest < -1 ? -1 - static_cast<int64_t>(dest) : 0;
  uint64_t pending = pos_ - flushed_;
  Flush(io, pending > static_cast<uint64_t>(overshoot) ? pending - overshoot : 0);
  return ended;
}

}  // namespace zab::test
