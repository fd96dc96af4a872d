// Key decoding from terminal byte sequences, mouse reports and key sources.
#include "platform/keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zab::platform {
namespace {

// Feeds byte strings to a decoder and compares the events that come out, then checks the code
// helpers, the press counter and the scripted key source. Many decoder cases share one path: a
// fresh decoder takes the bytes, expires what it holds back and is drained in order, and two small
// filters keep just the keys or just the mouse reports. One table of sequences is run twice, whole
// and byte by byte. The tests of waiting, splitting and random input drive a decoder directly,
// because there the order of feeding, expiring and reading is what counts.
std::vector<InputEvent> Decode(std::string_view bytes, bool lineFeedIsEnter = false) {
  KeyDecoder decoder(lineFeedIsEnter);
  decoder.Feed(bytes);
  // Ends the wait for more bytes. Without it a trailing lone Esc would stay held back and the
  // drain below would miss it.
  decoder.Expire();
  std::vector<InputEvent> events;
  InputEvent event;
  while (decoder.Next(event)) events.push_back(event);
  return events;
}

// Passes over mouse and Alt-state events, so an empty result means no key, not that nothing was
// decoded.
std::vector<KeyCode> Keys(std::string_view bytes, bool lineFeedIsEnter = false) {
  std::vector<KeyCode> keys;
  for (const InputEvent& event : Decode(bytes, lineFeedIsEnter)) {
    if (event.kind == InputEvent::Kind::Key) keys.push_back(event.key);
  }
  return keys;
}

// The terminal name serves only the failure message; the decoder is never told which terminal sent
// the bytes, so the sequences must not contradict each other.
struct KeyCase {
  const char* terminal;
  std::string bytes;
  KeyCode expected;
};

// What xterm, tmux, the Linux console and rxvt/VT220 send for the keys the
// program uses, and the PC code each must give.
const std::vector<KeyCase>& KeyCases() {
  // In the xterm forms the number after the semicolon is the modifier: 2 Shift, 3 Alt, 5 Ctrl. F1
  // is 559, and Shift, Ctrl and Alt start at 584, 594 and 604, so "\x1b[15;5~", F5 with Ctrl,
  // gives 594 + 4 = 598. The literals for Alt-C and Alt-D are split because c and d are hex digits
  // and would otherwise be read as part of the \x escape.
  static const std::vector<KeyCase> cases = {
      {"any", "\r", key::kEnter},
      {"any", "\t", key::kTab},
      {"any", "\x7f", key::kBackspace},
      {"any", "\x08", key::kBackspace},
      {"any", "\n", key::kCtrlEnter},
      {"any", "y", 'y'},
      {"any", "\x1c", key::kCtrlBackslash},
      {"any", "\xc3\xa9", 0x82},      // UTF-8 e-acute: code page 437 0x82
      {"any", "\xe2\x96\x91", 0xB0},  // light shade
      {"xterm", "\x1bOP", 559},
      {"xterm", "\x1bOQ", 560},
      {"xterm", "\x1bOR", 561},
      {"xterm", "\x1bOS", 562},
      {"xterm", "\x1b[15~", 563},
      {"xterm", "\x1b[17~", 564},
      {"xterm", "\x1b[18~", 565},
      {"xterm", "\x1b[19~", 566},
      {"xterm", "\x1b[20~", 567},
      {"xterm", "\x1b[21~", 568},
      {"xterm", "\x1b[23~", key::kF11},
      {"xterm", "\x1b[1;2P", 584},   // Shift-F1
      {"xterm", "\x1b[1;2S", 587},   // Shift-F4
      {"xterm", "\x1b[21;2~", 593},  // Shift-F10
      {"xterm", "\x1b[1;5Q", 595},   // Ctrl-F2
      {"xterm", "\x1b[15;5~", 598},  // Ctrl-F5
      {"xterm", "\x1b[1;3R", 606},   // Alt-F3
      {"xterm", "\x1b[1;3P", 604},   // Alt-F1
      {"xterm", "\x1b[21;3~", 613},  // Alt-F10
      {"xterm", "\x1b[A", key::kUp},
      {"xterm", "\x1b[B", key::kDown},
      {"xterm", "\x1b[C", key::kRight},
      {"xterm", "\x1b[D", key::kLeft},
      {"xterm", "\x1bOA", key::kUp},  // application cursor keys
      {"xterm", "\x1bOD", key::kLeft},
      {"xterm", "\x1b[H", key::kHome},
      {"xterm", "\x1b[F", key::kEnd},
      {"xterm", "\x1bOH", key::kHome},
      {"xterm", "\x1bOF", key::kEnd},
      {"xterm", "\x1b[5~", key::kPgUp},
      {"xterm", "\x1b[6~", key::kPgDn},
      {"xterm", "\x1b[2~", key::kIns},
      {"xterm", "\x1b[3~", key::kDel},
      {"xterm", "\x1b[5;5~", key::kCtrlPgUp},
      {"xterm", "\x1b[6;5~", key::kCtrlPgDn},
      {"xterm", "\x1b[1;5H", key::kCtrlHome},
      {"xterm", "\x1b[1;5F", key::kCtrlEnd},
      {"xterm", "\x1b[1;5D", key::kCtrlLeft},
      {"xterm", "\x1b[1;5C", key::kCtrlRight},
      {"xterm", "\x1b[1;3D", key::kAltLeft},
      {"xterm", "\x1b[1;2A", key::kUp},  // Shift-Up: the PC has no own code
      {"xterm", "\x1b[Z", key::kShiftTab},
      {"xterm", "\x1bj", key::kAltJ},
      {"xterm", "\x1bJ", key::kAltJ},
      {"xterm",
       "\x1b"
       "c",
       546},                    // Alt-C
      {"xterm", "\x1bm", 550},  // Alt-M
      {"xterm", "\x1bw", 517},  // Alt-W
      {"xterm", "\x1bp", 525},  // Alt-P
      {"xterm", "\x1bs", 531},  // Alt-S
      {"xterm",
       "\x1b"
       "d",
       532},  // Alt-D
      {"xterm", "\x1b\r", key::kAltEnter},
      {"xterm", "\x1b\x7f", key::kAltBackspace},
      {"xterm", "\x1b[27;5;13~", key::kCtrlEnter},  // modifyOtherKeys
      {"xterm", "\x1b[27;3;106~", key::kAltJ},
      {"xterm", "\x1bOM", key::kEnter},  // keypad Enter
      {"xterm", "\x1bOk", '+'},          // keypad plus
      {"xterm", "\x1bOm", '-'},
      {"xterm", "\x1bOj", '*'},
      {"tmux", "\x1b[1~", key::kHome},
      {"tmux", "\x1b[4~", key::kEnd},
      {"tmux", "\x1b\x1bOR", 606},  // Alt-F3 as Esc + F3
      {"tmux", "\x1b\x1b[D", key::kAltLeft},
      {"tmux", "\x1b\x1b[5~", key::kAltPgUp},
      {"linux", "\x1b[[A", 559},
      {"linux", "\x1b[[B", 560},
      {"linux", "\x1b[[E", 563},
      {"linux", "\x1b[26~", 587},  // Shift-F4 (VT220 F14)
      {"linux", "\x1b[34~", 593},  // Shift-F10 (VT220 F20)
      {"linux", "\x1b[G", key::kCentre},
      {"rxvt", "\x1b[7~", key::kHome},
      {"rxvt", "\x1b[8~", key::kEnd},
      {"rxvt", "\x1b[5^", key::kCtrlPgUp},
      {"rxvt", "\x1b[6^", key::kCtrlPgDn},
      {"rxvt", "\x1b[7^", key::kCtrlHome},
      {"rxvt", "\x1bOd", key::kCtrlLeft},
      {"rxvt", "\x1b[11~", 559},
      {"rxvt", "\x1b[25~", 586},  // Shift-F3
      {"kitty", "\x1b[27u", key::kEsc},
      {"kitty", "\x1b[13u", key::kEnter},
      {"kitty", "\x1b[97;3u", 530},  // Alt-A
      {"kitty", "\x1b[106;3:1u", key::kAltJ},
      {"kitty", "\x1b[97;2;65u", 'A'},        // Shift-a with its text
      {"kitty", "\x1b[1;1:2A", key::kUp},     // a repeat counts
      {"kitty", "\x1b[57414u", key::kEnter},  // keypad Enter
      {"kitty", "\x1b[57419u", key::kUp},     // keypad Up (no Num Lock)
      {"kitty", "\x1b[57423;5u", key::kCtrlHome},
      {"kitty", "\x1b[57413;1;43u", '+'},  // keypad plus with its text
      {"kitty", "\x1b[57404u", '5'},
  };
  return cases;
}

TEST(KeyDecoderTest, SequencesOfEachTerminalGiveTheirPcCodes) {
  for (const KeyCase& c : KeyCases()) {
    // Compares the whole list, so a sequence that gives its key twice, or leaves tail bytes behind
    // as ordinary characters, fails as well.
    EXPECT_EQ(Keys(c.bytes), std::vector<KeyCode>{c.expected})
        << c.terminal << " sequence " << testing::PrintToString(c.bytes);
  }
}

TEST(KeyDecoderTest, SequencesSplitIntoSingleBytesDecodeTheSame) {
  for (const KeyCase& c : KeyCases()) {
    // A decoder for each case, so that bytes left over from a failed case cannot spoil the next
    // one.
    KeyDecoder decoder;
    std::vector<KeyCode> keys;
    InputEvent event;
    for (char byte : c.bytes) {
      // The view covers only the loop's own variable, so a half-read sequence has to live on
      // inside the decoder between calls. Draining after each byte shows a prefix given out too
      // early: an Esc reported before its "[A" arrived would be an extra key.
      decoder.Feed(std::string_view(&byte, 1));
      while (decoder.Next(event)) keys.push_back(event.key);
    }
    decoder.Expire();
    while (decoder.Next(event)) keys.push_back(event.key);
    EXPECT_EQ(keys, std::vector<KeyCode>{c.expected})
        << c.terminal << " sequence " << testing::PrintToString(c.bytes);
  }
}

// Esc is both a key and the first byte of longer sequences, so on its own it cannot be decided
// until the caller says that nothing more is coming.
TEST(KeyDecoderTest, LoneEscWaitsUntilExpired) {
  KeyDecoder decoder;
  InputEvent event;
  decoder.Feed("\x1b");
  EXPECT_FALSE(decoder.Next(event));
  EXPECT_TRUE(decoder.Pending());
  decoder.Expire();
  ASSERT_TRUE(decoder.Next(event));
  EXPECT_EQ(event.key, key::kEsc);
  EXPECT_FALSE(decoder.Pending());
}

TEST(KeyDecoderTest, EscPrefixTellsAloneFromSequence) {
  // An Esc joins what follows only if the two make a known key. In "\x1b\x1bj" the second Esc
  // takes the j and gives Alt-J, which leaves the first as a plain Esc; in "\x1b\x01" there is no
  // Alt code to make, so both bytes come out as keys.
  struct {
    std::string bytes;
    std::vector<KeyCode> keys;
  } cases[] = {
      {"\x1b\x1b", {key::kEsc, key::kEsc}},  // Esc pressed twice
      {"\x1b\x1b\x1b", {key::kEsc, key::kEsc, key::kEsc}},
      {"\x1b[", {526}},              // Alt-[ when nothing follows
      {"\x1bO", {524}},              // Alt-O when nothing follows
      {"\x1b\x01", {key::kEsc, 1}},  // no Alt code: Esc, then the key
      {"\x1b\x1bj", {key::kEsc, key::kAltJ}},
      {"ab\x1b[Bc", {'a', 'b', key::kDown, 'c'}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Keys(c.bytes), c.keys) << testing::PrintToString(c.bytes);
  }
}

// The same byte has two meanings, chosen when the decoder is made: piped text ends its lines with
// a line feed, while on a raw terminal Enter sends a carriage return, which leaves the line feed
// free for Ctrl-Enter.
TEST(KeyDecoderTest, LineFeedIsEnterOnlyForPipedInput) {
  EXPECT_EQ(Keys("y\n", true), (std::vector<KeyCode>{'y', key::kEnter}));
  EXPECT_EQ(Keys("y\n", false), (std::vector<KeyCode>{'y', key::kCtrlEnter}));
}

TEST(KeyDecoderTest, UnknownSequencesAndFocusReportsAreDropped) {
  // The x behind the dropped sequences shows that each was consumed up to its final byte and that
  // decoding goes on right after it.
  EXPECT_EQ(Keys("\x1b[I\x1b[O\x1b[99~\x1b[>1;2c"
                 "x"),
            std::vector<KeyCode>{'x'});
  EXPECT_EQ(Keys("\x80\xbf"
                 "z"),
            std::vector<KeyCode>{'z'});  // stray UTF-8 continuations
  // The number after the colon is the kind of key event: 3 is a release and gives nothing, whereas
  // the 2 of a repeat in the table above does give a key.
  EXPECT_EQ(Keys("\x1b[1;1:3A\x1b[5;1:3~"
                 "q"),
            std::vector<KeyCode>{'q'});  // key releases
}

TEST(KeyDecoderTest, KeyboardProtocolReplyAndBareAlt) {
  KeyDecoder decoder;
  decoder.Feed("\x1b[?0u");
  EXPECT_TRUE(decoder.ProtocolReplySeen());
  // 57443 is the left Alt key itself: the first sequence is its press, the second, with ":3", its
  // release. They go through a new decoder, so the reply fed above plays no part in the count.
  std::vector<InputEvent> events = Decode("\x1b[57443u\x1b[57443;3:3u\x1b[97;1:3u");
  ASSERT_EQ(events.size(), 2u);  // the release of "a" gives nothing
  EXPECT_EQ(events[0].kind, InputEvent::Kind::AltState);
  EXPECT_TRUE(events[0].altHeld);
  EXPECT_EQ(events[1].kind, InputEvent::Kind::AltState);
  EXPECT_FALSE(events[1].altHeld);
}

// Leaves out keys, and with them the wheel steps, which arrive in the same report format but are
// decoded as keys.
std::vector<MouseReport> Mice(std::string_view bytes) {
  std::vector<MouseReport> reports;
  for (const InputEvent& event : Decode(bytes)) {
    if (event.kind == InputEvent::Kind::Mouse) reports.push_back(event.mouse);
  }
  return reports;
}

TEST(KeyDecoderTest, SgrMouseReportsGiveButtonsAndZeroBasedCells) {
  // A report holds the buttons down after the event, not the one that changed. Left down gives 1,
  // right down as well gives 3, and releasing the left leaves 2. Columns and rows count from 1 in
  // the bytes and from 0 in the report, so 10;5 becomes 9, 4. In the button number 32 marks motion
  // and 16 the Ctrl key, and both are taken off before the button is told.
  struct {
    std::string bytes;
    std::vector<MouseReport> reports;
  } cases[] = {
      {"\x1b[<0;10;5M", {{kMouseLeft, 9, 4}}},
      {"\x1b[<0;10;5M\x1b[<0;10;5m", {{kMouseLeft, 9, 4}, {0, 9, 4}}},
      {"\x1b[<2;1;1M", {{kMouseRight, 0, 0}}},
      {"\x1b[<1;80;25M", {{kMouseMiddle, 79, 24}}},
      {"\x1b[<0;3;3M\x1b[<2;3;3M\x1b[<0;3;3m", {{1, 2, 2}, {3, 2, 2}, {2, 2, 2}}},
      {"\x1b[<0;3;3M\x1b[<32;4;6M", {{1, 2, 2}, {1, 3, 5}}},  // drag keeps the button
      {"\x1b[<35;7;8M", {{0, 6, 7}}},                         // motion without a button
      {"\x1b[<64;1;1M\x1b[<65;1;1M", {}},                     // the wheel is not a button
      {"\x1b[<16;5;5M", {{kMouseLeft, 4, 4}}},                // Ctrl held: still the left button
  };
  for (const auto& c : cases) {
    // Each case gets its own decoder; buttons still held at the end of one case would otherwise
    // show up in the next.
    EXPECT_EQ(Mice(c.bytes), c.reports) << testing::PrintToString(c.bytes);
  }
}

TEST(KeyDecoderTest, WheelStepsAreKeys) {
  // Three reports but two events: the last one ends in a small m, a release, and a wheel step has
  // none to report.
  std::vector<InputEvent> events = Decode("\x1b[<64;5;5M\x1b[<65;5;5M\x1b[<65;5;5m");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, InputEvent::Kind::Key);
  EXPECT_EQ(events[0].key, key::kWheelUp);
  EXPECT_EQ(events[1].key, key::kWheelDown);
}

TEST(KeyDecoderTest, X10MouseReports) {
  // Builds the older binary form, where each value is one byte with 32 added: code 0 at column 10,
  // row 5 is sent as 32, 42, 37.
  auto x10 = [](int code, int column, int row) {
    return std::string("\x1b[M") + static_cast<char>(32 + code) + static_cast<char>(32 + column) +
           static_cast<char>(32 + row);
  };
  EXPECT_EQ(Mice(x10(0, 10, 5)), (std::vector<MouseReport>{{kMouseLeft, 9, 4}}));
  // Code 3 is a release that does not say which button went up, so the decoder clears them all.
  EXPECT_EQ(Mice(x10(2, 1, 1) + x10(3, 1, 1)),
            (std::vector<MouseReport>{{kMouseRight, 0, 0}, {0, 0, 0}}));
  EXPECT_EQ(Mice(x10(1, 80, 25)), (std::vector<MouseReport>{{kMouseMiddle, 79, 24}}));
  // urxvt's decimal form of the same report.
  EXPECT_EQ(Mice("\x1b[32;10;5M"), (std::vector<MouseReport>{{kMouseLeft, 9, 4}}));
}

// Keys and mouse reports share one queue, so a click cannot overtake the key typed before it.
TEST(KeyDecoderTest, MouseReportBetweenKeysKeepsOrder) {
  std::vector<InputEvent> events = Decode("a\x1b[<0;2;2Mb");
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].key, 'a');
  EXPECT_EQ(events[1].kind, InputEvent::Kind::Mouse);
  EXPECT_EQ(events[2].key, 'b');
}

// Piped input can hold anything: random bytes in random pieces must decode to
// valid codes and leave nothing pending.
TEST(KeyDecoderTest, RandomBytesInRandomPiecesAreSafe) {
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  uint32_t seed = 12345;
  auto next = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    // Takes the upper bits, since the low bits of such a generator repeat after very few steps.
    // The result lies between 0 and 32767.
    return (seed >> 16) & 0x7FFF;
  };
  // One decoder serves all rounds, so a sequence cut off at the end of one piece goes on with
  // whatever bytes the next piece brings.
  KeyDecoder decoder;
  InputEvent event;
  for (int round = 0; round < 2000; round++) {
    std::string piece;
    int length = static_cast<int>(next() % 12);
    for (int i = 0; i < length; i++) {
      // Mostly the bytes sequences are made of, to reach deep into the parser.
      static constexpr char kBytes[] = "\x1b[O;:<?0123456789~^$@uMmABCDHFPQRSZ\x7f\r\n\x80\xc3\xe2";
      // About one byte in four is arbitrary, NUL included. The - 1 keeps the literal's closing NUL
      // out of the other picks.
      piece.push_back(next() % 4 == 0 ? static_cast<char>(next() & 0xFF)
                                      : kBytes[next() % (sizeof kBytes - 1)]);
    }
    decoder.Feed(piece);
    // Expires in only about one round of five, so unfinished sequences often meet the next piece.
    if (next() % 5 == 0) decoder.Expire();
    while (decoder.Next(event)) {
      if (event.kind == InputEvent::Kind::Key) {
        EXPECT_GT(event.key, 0);
        EXPECT_LT(event.key, 700);
      } else if (event.kind == InputEvent::Kind::Mouse) {
        // Random reports can carry a coordinate of 0, which simply taking off 1 would turn into
        // -1.
        EXPECT_GE(event.mouse.column, 0);
        EXPECT_GE(event.mouse.row, 0);
        // Only the three button bits may be set; modifier, motion and wheel bits must not leak
        // through.
        EXPECT_EQ(event.mouse.buttons & ~7, 0);
      }
    }
  }
  decoder.Expire();
  EXPECT_FALSE(decoder.Pending());
}

TEST(KeyCodeTest, HelpersAndAltClassification) {
  EXPECT_EQ(FunctionKey(1), 559);
  EXPECT_EQ(FunctionKey(10), 568);
  EXPECT_EQ(ShiftFunctionKey(1), 584);
  EXPECT_EQ(CtrlFunctionKey(2), 595);
  EXPECT_EQ(AltFunctionKey(3), 606);
  EXPECT_EQ(FunctionKey(12), key::kF12);
  EXPECT_EQ(AltFunctionKey(12), key::kAltF12);
  // Alt codes follow the rows of the keyboard, not the alphabet: Q is 516, W 517 and P 525, while
  // J, a row lower, is 536. Capitals and small letters share a code, and 0 means that the
  // character has none.
  EXPECT_EQ(AltCharacter('j'), 536);
  EXPECT_EQ(AltCharacter('Q'), 516);
  EXPECT_EQ(AltCharacter('1'), 620);
  EXPECT_EQ(AltCharacter('0'), 629);
  EXPECT_EQ(AltCharacter('!'), 0);
  for (char c = 'a'; c <= 'z'; c++) EXPECT_TRUE(IsAltKey(AltCharacter(c))) << c;
  for (int n = 1; n <= 10; n++) EXPECT_TRUE(IsAltKey(AltFunctionKey(n))) << n;
  // These lie around the Alt ranges: 515 is just below Alt-Q at 516, and 584 and 595 are function
  // keys with Shift and Ctrl.
  for (KeyCode code : {559, 568, 584, 595, 571, 575, 515, 13, 27, 97, 618, 632}) {
    EXPECT_FALSE(IsAltKey(code)) << code;
  }
}

TEST(MouseTrackerTest, CountsPressesPerButtonWithTheLastPressCell) {
  MouseTracker mouse;
  mouse.Apply({kMouseLeft, 3, 4});
  mouse.Apply({0, 3, 4});
  mouse.Apply({kMouseLeft, 7, 8});
  // A press is a bit that was clear in the previous report and is set in this one, so only the
  // right button counts here, at row 9.
  mouse.Apply({kMouseLeft | kMouseRight, 7, 9});  // the left stays held: no new left press
  EXPECT_EQ(mouse.Buttons(), kMouseLeft | kMouseRight);
  int column, row;
  // Buttons are asked for by index, 0 for left and 1 for right, not by mask. The two left presses
  // were at 3, 4 and 7, 8, and the later cell is the one returned.
  EXPECT_EQ(mouse.TakePresses(0, column, row), 2);
  EXPECT_EQ(column, 7);
  EXPECT_EQ(row, 8);
  EXPECT_EQ(mouse.TakePresses(0, column, row), 0);  // the count was taken
  EXPECT_EQ(mouse.TakePresses(1, column, row), 1);
  EXPECT_EQ(row, 9);
  EXPECT_EQ(mouse.TakePresses(2, column, row), 0);
  EXPECT_EQ(mouse.TakePresses(7, column, row), 0);  // no such button
}

TEST(ScriptedKeySourceTest, KeysMouseReportsAndTheEnd) {
  ScriptedKeySource source;
  source.PushMouse(kMouseLeft, 5, 6);
  source.PushKey('x');
  source.PushMouse(0, 5, 6);
  // Adds two keys, F1 and a lone Esc that no further byte completes.
  source.PushBytes("\x1bOP\x1b");
  EXPECT_FALSE(source.KeyWaiting());  // a mouse report is in front
  // Asking for the mouse takes the report in front, which is what lets the key behind it show as
  // waiting on the next line.
  EXPECT_EQ(source.Mouse().Buttons(), kMouseLeft);
  EXPECT_TRUE(source.KeyWaiting());
  EXPECT_EQ(source.ReadKey(), 'x');
  // The release passed over here is still applied, so the next look at the mouse finds no button
  // down.
  EXPECT_EQ(source.ReadKey(), 559);  // passes the release on the way
  EXPECT_EQ(source.Mouse().Buttons(), 0);
  EXPECT_EQ(source.ReadKey(), key::kEsc);
  // The last key has been taken, but the source counts as exhausted only after a read has found
  // nothing.
  EXPECT_FALSE(source.Exhausted());
  EXPECT_EQ(source.ReadKey(), key::kEsc);  // nothing left: Esc, never a hang
  EXPECT_TRUE(source.Exhausted());
}

TEST(ScriptedKeySourceTest, HeldButtonIsReleasedWhenTheScriptEnds) {
  ScriptedKeySource source;
  source.PushMouse(kMouseRight, 1, 1);
  EXPECT_EQ(source.Mouse().Buttons(), kMouseRight);
  // The second look finds the script empty and lets go of the button, so code that loops until the
  // release comes to an end.
  EXPECT_EQ(source.Mouse().Buttons(), 0);
}

}  // namespace
}  // namespace zab::platform
