// The extractor's portable core against the archiver's codec: CRC, cipher and the
// 2.0 decoder must give the same bytes, on generated data, on damaged streams and on
// the corpus (every single file at each level, multimedia, solid and encrypted).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codec/cipher.h"
#include "codec/cipher_constants.h"
#include "codec/comment_render.h"
#include "codec/crc.h"
#include "codec/pack_roundtrip.h"
#include "codec/unpack20.h"
#include "zcipher.h"
#include "zcrc.h"
#include "zname.h"
#include "zrender.h"
#include "zunpack.h"
#include "zwindow.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The core's packed input and its output for the file being decoded.
struct CoreIo {
  // Points at the caller's vector and owns nothing; while it is null, zc_read reports the end of
  // the input.
  const Bytes* input = nullptr;
  // Never passes the input's size, so the unsigned subtraction in zc_read can't wrap.
  size_t readPos = 0;
  Bytes output;
  // Null for plain data; otherwise the state zc_read advances as it deciphers.
  zc_cipher* cipher = nullptr;
};
// The core calls back through plain C functions that take no context, so their state is global and
// only one core decode can run at a time. CoreDecode replaces it before each file.
CoreIo g_core;

}  // namespace

// Supplies the core's input: copies up to count bytes, fewer near the end and 0 after it.
// Deciphering happens in the core's buffer after the copy, so the packed vector stays as it was
// and ProductDecode can read it again.
extern "C" int zc_read(u8* buffer, u16 count) {
  if (g_core.input == nullptr) return 0;
  size_t n = std::min<size_t>(count, g_core.input->size() - g_core.readPos);
  std::copy_n(g_core.input->begin() + static_cast<long>(g_core.readPos), n, buffer);
  g_core.readPos += n;
  if (g_core.cipher != nullptr) zc_decrypt_buffer(g_core.cipher, buffer, static_cast<u16>(n));
  return static_cast<int>(n);
}

// The renderer's screen: a cell grid of the archiver's, as its renderer draws.
zab::CommentScreen* g_screen = nullptr;

extern "C" u16 zr_columns(void) { return static_cast<u16>(g_screen->Columns()); }
extern "C" u16 zr_cursor(void) {
  // Row in the high byte, column in the low: row 4, column 9 gives 0x0409.
  return static_cast<u16>(g_screen->CursorRow() << 8 | g_screen->CursorColumn());
}
extern "C" void zr_move(int row, int column) { g_screen->SetCursor(row, column); }
// Only a count of 1 paints a single cell. Any other count clears to the end of the row, whatever
// its value, so the renderer must not ask for a partial run here.
extern "C" void zr_cells(u16 attribute, u16 count) {
  if (count == 1)
    g_screen->PaintCursorCell(static_cast<uint8_t>(attribute));
  else
    g_screen->ClearToEndOfRow(static_cast<uint8_t>(attribute));
}
extern "C" void zr_tty(u16 byte) { g_screen->Teletype(static_cast<uint8_t>(byte)); }
extern "C" void zr_clear(void) { g_screen->Clear(0x07); }

// Collects a piece of the core's window. The range start to start + count must lie in one stretch,
// as nothing wraps here. It reports 0 each time, so these tests never make a core write fail.
extern "C" int zc_write(u16 start, u16 count) {
  g_core.output.insert(g_core.output.end(), zw_window + start, zw_window + start + count);
  return 0;
}

namespace zab {
namespace {

// The archiver's decoder with the data path's deciphering of each read buffer.
class ProductIo : public UnpackIo {
 public:
  // The password is used only here to set the key, but the input is held by reference and must
  // outlive this object.
  ProductIo(const Bytes& input, const std::string* password) : input_(input) {
    if (password != nullptr) {
      SetCipherKey(cipher_, *password);
      enciphered_ = true;
    }
  }
  int UnpackRead(uint8_t* buffer, int count) override {
    size_t n = std::min<size_t>(static_cast<size_t>(count), input_.size() - readPos_);
    std::copy_n(input_.begin() + static_cast<long>(readPos_), n, buffer);
    readPos_ += n;
    // Whole blocks are deciphered in place. A shorter tail goes through a zero-filled block, and
    // only its own bytes are copied back, so nothing past the n bytes read is touched. With
    // 16-byte blocks and n = 20, one block is done in place and 4 bytes take the detour.
    if (enciphered_) {
      size_t start = 0;
      for (; start + kCipherBlockSize <= n; start += kCipherBlockSize)
        Cipher20Decrypt(cipher_, buffer + start);
      if (start < n) {
        uint8_t block[kCipherBlockSize] = {};
        std::copy_n(buffer + start, n - start, block);
        Cipher20Decrypt(cipher_, block);
        std::copy_n(block, n - start, buffer + start);
      }
    }
    return static_cast<int>(n);
  }
  int UnpackWrite(const uint8_t* buffer, int count) override {
    output.insert(output.end(), buffer, buffer + count);
    return count;
  }
  Bytes output;

 private:
  const Bytes& input_;
  size_t readPos_ = 0;
  CipherState cipher_;
  // cipher_ has a key only when this is set; UnpackRead must not use it otherwise.
  bool enciphered_ = false;
};

// Entry k of both vectors belongs to input file k; a file that fails still gets its entry, with
// the output produced up to then.
struct Decoded {
  std::vector<Bytes> files;
  std::vector<int> results;
};

// Translates the archiver's results into the core's codes so the two can be compared directly. A
// result outside the four listed becomes -1.
int ResultCode(UnpackResult result) {
  switch (result) {
    case UnpackResult::kDone: return ZC_DONE;
    case UnpackResult::kInputExhausted: return ZC_EXHAUSTED;
    case UnpackResult::kReadFailed: return ZC_READ_FAILED;
    case UnpackResult::kWriteFailed: return ZC_WRITE_FAILED;
    default: return -1;
  }
}

// Both decoders run over the files in order, as extraction does: file k > 0 of a
// solid set continues the stream; every enciphered file is keyed afresh.
Decoded ProductDecode(const std::vector<Bytes>& packed, const std::vector<size_t>& sizes,
                      bool solid, const std::string* password) {
  Decoded out;
  // Lives outside the loop because a solid file continues from the state its predecessor left.
  Unpack20 unpacker;
  for (size_t k = 0; k < packed.size(); k++) {
    ProductIo io(packed[k], password);
    // The decoder is told the original length, which the packed bytes handed to it here don't
    // include.
    io.destRemaining = static_cast<int32_t>(sizes[k]);
    // File 0 starts fresh even in a solid set, as it has no predecessor to continue from.
    out.results.push_back(ResultCode(unpacker.Expand20(io, solid && k > 0)));
    out.files.push_back(io.output);
  }
  return out;
}

Decoded CoreDecode(const std::vector<Bytes>& packed, const std::vector<size_t>& sizes, bool solid,
                   const std::string* password) {
  Decoded out;
  zc_unpack_init();  // a new decoder, as ProductDecode makes one
  for (size_t k = 0; k < packed.size(); k++) {
    // Must stay alive through zc_unpack, since g_core.cipher points at it. Without a password it
    // is left unset and the pointer stays null.
    zc_cipher cipher;
    if (password != nullptr)
      zc_set_key(&cipher, reinterpret_cast<const u8*>(password->data()),
                 static_cast<u16>(password->size()));
    // Drops the previous file's output and returns the read position to 0; the input and cipher
    // are then set for this file.
    g_core = CoreIo();
    g_core.input = &packed[k];
    g_core.cipher = password != nullptr ? &cipher : nullptr;
    zc_dest = static_cast<i32>(sizes[k]);
    out.results.push_back(zc_unpack(solid && k > 0 ? 1 : 0));
    out.files.push_back(g_core.output);
  }
  // Clears the pointers to the caller's data and to a cipher that has gone out of scope; a later
  // zc_read would then return 0.
  g_core = CoreIo();
  return out;
}

// Each file's packed data enciphered on its own, padded to whole blocks as the
// packer's data path pads the last write.
std::vector<Bytes> Encipher(std::vector<Bytes> packed, const std::string& password) {
  for (Bytes& data : packed) {
    // Rounds up to a multiple of the block size, filling with zeros: with 16-byte blocks 17 bytes
    // become 32, 16 stay 16 and an empty file stays empty.
    data.resize((data.size() + kCipherBlockSize - 1) / kCipherBlockSize * kCipherBlockSize, 0);
    CipherState cipher;
    SetCipherKey(cipher, password);
    for (size_t start = 0; start < data.size(); start += kCipherBlockSize)
      Cipher20Encrypt(cipher, data.data() + start);
  }
  return packed;
}

// Describes a mismatch for a failure message. If one side is a prefix of the other, the difference
// is at the shorter length: 3 bytes against 4 with the same start give "first difference at 3 of 3
// / 4".
std::string FirstDifference(const Bytes& got, const Bytes& want) {
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) i++;
  if (i == got.size() && i == want.size()) return "same";
  return "first difference at " + std::to_string(i) + " of " + std::to_string(got.size()) + " / " +
         std::to_string(want.size());
}

class SfxCore : public ::testing::Test {
 protected:
  // Runs before each test of the fixture, so no test relies on another having prepared the CRC
  // first.
  void SetUp() override { zc_crc_init(); }
};

TEST_F(SfxCore, CipherConstantsAreTheArchiversOwn) {
  for (size_t i = 0; i < 4; i++) EXPECT_EQ(zc_block_key_start[i], cipher_constants::kBlockKeyStart[i]);
  for (size_t i = 0; i < 256; i++)
    EXPECT_EQ(zc_substitution_start[i], cipher_constants::kSubstitutionStart[i]) << i;
}

TEST_F(SfxCore, CrcMatchesTheArchiversOnPiecesOfEverySize) {
  Bytes data = test::RandomData(70000, 7);
  for (size_t size : {0, 1, 2, 3, 15, 16, 255, 256, 4095, 65535, 70000}) {
    // The archiver's CRC is taken in one call and the core's in pieces, so this also checks that
    // the core's running value carries over between calls. Neither value gets a final inversion
    // here. For size 0 the loop is skipped and the expected value must equal the start value.
    uint32_t want = Crc32(0xFFFFFFFFu, data.data(), size);
    uint32_t got = 0xFFFFFFFFu;
    // In pieces, as the module hands them over (at most 65535 bytes a call).
    for (size_t done = 0; done < size;) {
      // 65535 bytes, for example, go over as 16 pieces of 4000 and one of 1535.
      size_t piece = std::min<size_t>(size - done, 4000);
      got = zc_crc(got, data.data() + done, static_cast<u16>(piece));
      done += piece;
    }
    EXPECT_EQ(got, want) << size;
  }
  for (int i = 0; i < 256; i++) EXPECT_EQ(zc_crc_entry(static_cast<u16>(i)), CrcTableEntry(i));
}

TEST_F(SfxCore, CipherMatchesTheArchiversKeysAndBlocks) {
  // Covers the empty password, lengths up to 128, and bytes above 0x7F, which would show a sign
  // extension on either side.
  const std::string passwords[] = {"", "a", "odd", "secret", std::string(16, 'x'),
                                   std::string(127, 'q') + "!", "\xff\x80 binary \x01"};
  for (const std::string& password : passwords) {
    CipherState product;
    SetCipherKey(product, password);
    zc_cipher core;
    zc_set_key(&core, reinterpret_cast<const u8*>(password.data()), static_cast<u16>(password.size()));
    for (size_t i = 0; i < 4; i++) EXPECT_EQ(core.key[i], product.blockKey[i]) << password;
    // ASSERT stops at the first differing entry, as a wrong table would otherwise report up to 256
    // failures.
    for (size_t i = 0; i < 256; i++) ASSERT_EQ(core.sub[i], product.substitution[i]) << password;
    // A chain of blocks: the keys change with every block on both sides.
    Bytes plain = test::TextData(160, 3);
    Bytes enciphered = plain;
    // Ten blocks of 16 bytes advance the archiver's state, while the core starts from its own
    // fresh key. The plain text comes back only if both change their keys in the same way after
    // each block.
    for (size_t start = 0; start < plain.size(); start += 16) Cipher20Encrypt(product, &enciphered[start]);
    Bytes deciphered = enciphered;
    zc_decrypt_buffer(&core, deciphered.data(), static_cast<u16>(deciphered.size()));
    EXPECT_EQ(deciphered, plain) << password;
  }
}

TEST_F(SfxCore, NextVolumeNames) {
  // The expected names show the rules: EXE, ZAB or no extension leads to Z00; a number counts up
  // with carry, so Z09 gives Z10; after 99 the first character moves on, Z99 to [00, except that
  // 999 gives A00. An extension shorter than three characters keeps its first one and gets 00.
  struct Case {
    const char* from;
    const char* to;
  } cases[] = {
      {"C:\\ARC.EXE", "C:\\ARC.Z00"}, {"arc.exe", "arc.z00"},     {"C:\\ARC.ZAB", "C:\\ARC.Z00"},
      {"ARC.Z00", "ARC.Z01"},         {"ARC.Z09", "ARC.Z10"},     {"ARC.Z99", "ARC.[00"},
      {"ARC.123", "ARC.124"},         {"ARC.999", "ARC.A00"},     {"ARC", "ARC.Z00"},
      {"ARC.", "ARC.Z00"},            {"A.B\\ARC", "A.B\\ARC.Z00"}, {"ARC.Q", "ARC.Q00"},
      {"ARC.Q1", "ARC.Q00"},
  };
  for (const Case& c : cases) {
    // The name is changed in place and may grow, as ARC does to ARC.Z00, so the buffer needs room
    // beyond the text.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s", c.from);
    zn_next_volume(buffer);
    EXPECT_STREQ(buffer, c.to) << c.from;
  }
}

TEST_F(SfxCore, UnsafeNames) {
  // Refused are components of two or more dots only, a leading backslash, a colon anywhere, and
  // empty components, which include a trailing backslash and the empty name. Dots within a name, a
  // leading dot and a single "." component pass. The result must be exactly 0 or 1.
  struct Case {
    const char* name;
    int unsafe;
  } cases[] = {
      {"A.TXT", 0},        {"DIR\\A.TXT", 0},  {"A..B", 0},         {".HIDDEN", 0},
      {"DIR\\.\\A", 0},    {"..", 1},          {"..\\A.TXT", 1},    {"DIR\\..\\..\\A", 1},
      {"DIR\\..", 1},      {"...\\A", 1},      {"\\A.TXT", 1},      {"C:A.TXT", 1},
      {"DIR\\C:\\A", 1},   {"DIR\\\\A", 1},    {"DIR\\", 1},        {"", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(zn_unsafe(c.name), c.unsafe) << c.name;
}

// One set of packer settings; the label appears only in failure messages, and multimedia takes 0,
// 1 or 2 in the table below.
struct Packing {
  const char* label;
  int level;
  bool solid;
  int multimedia;
  bool encrypted;
};

// Packs the files, then decodes them through both decoders; both must give the
// original bytes.
void CheckBothDecoders(const std::vector<Bytes>& files, const Packing& p) {
  test::PackSettings settings;
  settings.level = p.level;
  settings.solid = p.solid;
  settings.multimedia = p.multimedia;
  test::PackedFiles packed = test::PackAll(files, settings);
  // A failed ASSERT leaves only this function; the caller's loop goes on with the next packing. It
  // also guards the indexing by k below.
  ASSERT_EQ(packed.packed.size(), files.size()) << p.label;
  const std::string password = "corpus password";
  std::vector<Bytes> streams = p.encrypted ? Encipher(packed.packed, password) : packed.packed;
  std::vector<size_t> sizes;
  // Original lengths, not packed ones, so the zero padding added by Encipher never counts as file
  // data.
  for (const Bytes& f : files) sizes.push_back(f.size());
  const std::string* key = p.encrypted ? &password : nullptr;
  Decoded core = CoreDecode(streams, sizes, p.solid, key);
  Decoded product = ProductDecode(streams, sizes, p.solid, key);
  for (size_t k = 0; k < files.size(); k++) {
    EXPECT_EQ(core.results[k], ZC_DONE) << p.label << " file " << k;
    EXPECT_EQ(product.results[k], ZC_DONE) << p.label << " file " << k;
    // Each decoder is checked against the original rather than against the other, so an error
    // common to both still shows.
    EXPECT_TRUE(core.files[k] == files[k]) << p.label << " file " << k << ": "
                                           << FirstDifference(core.files[k], files[k]);
    EXPECT_TRUE(product.files[k] == files[k]) << p.label << " file " << k;
  }
}

const Packing kPackings[] = {
    {"-m1", 1, false, 0, false},          {"-m2", 2, false, 0, false},
    {"-m3", 3, false, 0, false},          {"-m4", 4, false, 0, false},
    {"-m5", 5, false, 0, false},          {"-mm", 3, false, 1, false},
    {"-mmf", 3, false, 2, false},         {"solid -m3", 3, true, 0, false},
    {"solid -m5 -mm", 5, true, 1, false}, {"encrypted -m3", 3, false, 0, true},
    {"encrypted solid -mm", 3, true, 1, true},
};

TEST_F(SfxCore, DecodesGeneratedDataLikeTheArchiver) {
  // Sizes around the window, runs, audio of 1..4 channels; all in one set.
  std::vector<Bytes> files = {
      {},
      Bytes(1, 'x'),
      test::TextData(65535, 1),
      test::TextData(65537, 2),
      Bytes(100000, 0),
      test::AudioData(90000, 1, 3),
      test::AudioData(90000, 2, 4),
      test::AudioData(90000, 3, 5),
      test::AudioData(90000, 4, 6),
      test::BinaryData(150000, 7),
      test::RandomData(20000, 8),
  };
  for (const Packing& p : kPackings) CheckBothDecoders(files, p);
}

// The first bytes of each file of the corpus (whole files would make the test slow;
// three windows' worth still crosses the window end several times).
std::vector<Bytes> CorpusPrefixes(size_t prefix) {
  std::vector<Bytes> files;
  const char* names[] = {"text.txt",          "source.txt",           "binary.exe",
                         "speech_u8_mono.wav", "music_u8_stereo.wav", "music_s16_stereo.wav",
                         "picture_24bit.bmp",  "records.csv"};
  for (const char* name : names) {
    std::ifstream in(std::string(ZAB_CORPUS_DIR) + "/single/" + name, std::ios::binary);
    // One missing file empties the whole list, and the corpus test is then skipped instead of
    // running on part of the set.
    if (!in) return {};
    Bytes data(prefix);
    in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(prefix));
    // A file shorter than the prefix ends the read early; gcount gives the bytes really read, and
    // the unused zeros are cut off.
    data.resize(static_cast<size_t>(in.gcount()));
    files.push_back(std::move(data));
  }
  return files;
}

TEST_F(SfxCore, DecodesTheCorpusLikeTheArchiver) {
  std::vector<Bytes> files = CorpusPrefixes(200000);
  if (files.empty()) GTEST_SKIP() << "no corpus at " << ZAB_CORPUS_DIR;
  for (const Packing& p : kPackings) CheckBothDecoders(files, p);
}

// Damaged streams: a flipped byte, a cut, garbage; both decoders must give the same
// bytes and the same result, whatever they decode to.
TEST_F(SfxCore, DamagedStreamsDecodeLikeTheArchiver) {
  std::vector<Bytes> files = {test::TextData(30000, 11), test::AudioData(40000, 2, 12),
                              test::BinaryData(70000, 13)};
  for (bool solid : {false, true}) {
    test::PackSettings settings;
    settings.level = 3;
    settings.solid = solid;
    settings.multimedia = 1;
    test::PackedFiles packed = test::PackAll(files, settings);
    ASSERT_EQ(packed.packed.size(), files.size());
    std::vector<size_t> sizes;
    for (const Bytes& f : files) sizes.push_back(f.size());
    // A fixed seed makes each run repeat the same damage; both the solid and the separate pass
    // start from it. The unsigned arithmetic wraps modulo 2^32.
    uint32_t state = 99;
    for (int round = 0; round < 60; round++) {
      // Each round damages a fresh copy, so damage never adds up across rounds.
      std::vector<Bytes> damaged = packed.packed;
      state = state * 1664525u + 1013904223u;
      Bytes& target = damaged[state % damaged.size()];
      state = state * 1664525u + 1013904223u;
      // Drops the low 8 bits, which repeat with short periods in a generator of this kind. An
      // empty stream uses 0 to avoid a modulo by zero.
      const size_t at = target.empty() ? 0 : (state >> 8) % target.size();
      // Of every six rounds four flip one bit, one overwrites up to 40 bytes and one cuts the
      // stream, possibly to nothing. The bit is round % 8, so round 9 flips bit 1.
      if (round % 6 == 5) {
        target.resize(at);  // cut short
      } else if (round % 6 == 4) {
        for (size_t i = at; i < target.size() && i < at + 40; i++) target[i] = static_cast<uint8_t>(i * 37);
      } else if (!target.empty()) {
        target[at] ^= static_cast<uint8_t>(1u << (round % 8));
      }
      Decoded core = CoreDecode(damaged, sizes, solid, nullptr);
      Decoded product = ProductDecode(damaged, sizes, solid, nullptr);
      for (size_t k = 0; k < files.size(); k++) {
        // Results are compared with each other and not with ZC_DONE, because a damaged stream may
        // end in an error or still decode to wrong bytes.
        EXPECT_EQ(core.results[k], product.results[k]) << "round " << round << " file " << k;
        EXPECT_TRUE(core.files[k] == product.files[k])
            << "round " << round << " file " << k << ": "
            << FirstDifference(core.files[k], product.files[k]);
      }
    }
  }
}

// The module's renderer draws comments as the archiver's does: the same cells,
// attributes and cursor, in colour and in black and white.
TEST_F(SfxCore, RendersScreenCodesLikeTheArchiver) {
  std::vector<std::string> texts = {
      "plain text\r\nsecond line",
      "\x1b[2J\x1b[5;10Hhere\x1b[J",
      "\x1b[1;31mbright red\x1b[0m normal \x1b[m still",
      "\x1b[44;33;5mblink\x1b[7m rev \x1b[8m hid \x1b[4m u \x1b[39;99m",
      "col\t8\ttab\x1b[78C\x1b[5Cedge\x1b[3Dback\x1b[200D",
      "\x1b[10;10Hx\x1b[s\x1b[20;1Hy\x1b[uz\x1b[3Aup\x1b[40Bdown",
      "\x1b[5;5H\x1b[33mfill\x1b[K\x1b[1;2;3;4;5;6;7;8;9;10;40mmany",
      "\x1b[300;2000Hbig\x1b[;5Hempty\x1b[x\x1b[",
      "esc without bracket \x1b and \x07 bell \x08 back",
  };
  // Fixed seed, so the 200 random texts are the same in each run. With 60 tokens of at most two
  // bytes, each is at most 120 bytes long.
  uint32_t state = 5;
  const char* tokens[] = {"\x1b[", "1", "2", "3", "7", "0", "4", "9", ";", "m", "H", "f", "A", "B",
                          "C", "D", "J", "K", "s", "u", "\t", "\r", "\n", "\b", "ab", "Z", "\x1b"};
  for (int n = 0; n < 200; n++) {
    std::string text;
    for (int k = 0; k < 60; k++) {
      state = state * 1664525u + 1013904223u;
      text += tokens[(state >> 8) % (sizeof tokens / sizeof tokens[0])];
    }
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    for (bool colour : {true, false}) {
      CommentScreen product(80, 25);
      RenderScreenCodes(text, colour, product);
      CommentScreen core(80, 25);
      // The core's renderer takes its text from the decoder's window, with only the length passed
      // as an argument.
      std::copy(text.begin(), text.end(), zw_window);
      // Must be set before zr_render, since the zr_ callbacks use it without a null check.
      g_screen = &core;
      // The flag is the reverse of the archiver's: 1 asks for black and white.
      zr_render(static_cast<u16>(text.size()), colour ? 0 : 1);
      g_screen = nullptr;
      // Reads the text still in the window, so it must come before the next copy.
      EXPECT_EQ(zr_has_codes(static_cast<u16>(text.size())) != 0, HasScreenCodes(text)) << text;
      ASSERT_EQ(core.CursorRow(), product.CursorRow()) << text;
      ASSERT_EQ(core.CursorColumn(), product.CursorColumn()) << text;
      for (int row = 0; row < 25; row++)
        for (int column = 0; column < 80; column++)
          ASSERT_TRUE(core.At(row, column) == product.At(row, column))
              << text << " at " << row << "," << column;
    }
  }
}

// A stream of garbage with a long file: both stop on the same terms.
TEST_F(SfxCore, GarbageStreamsEndLikeTheArchiver) {
  // Twenty streams of 3100 to 5000 random bytes, each with a claimed length of 200000. No
  // particular result is expected, only that both decoders return the same code and the same
  // output up to where they stop.
  for (uint32_t seed = 1; seed <= 20; seed++) {
    std::vector<Bytes> streams = {test::RandomData(3000 + seed * 100, seed)};
    std::vector<size_t> sizes = {200000};
    Decoded core = CoreDecode(streams, sizes, false, nullptr);
    Decoded product = ProductDecode(streams, sizes, false, nullptr);
    EXPECT_EQ(core.results[0], product.results[0]) << seed;
    EXPECT_TRUE(core.files[0] == product.files[0]) << seed << ": " << FirstDifference(core.files[0], product.files[0]);
  }
}

}  // namespace
}  // namespace zab
