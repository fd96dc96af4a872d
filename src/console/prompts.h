// Prompts and choices: every question to the user, the user-break poll, and the
// short error and notice boxes.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace zab {

struct Console;
struct ConsoleProgram;

// The button strings in use: each name follows an underscore.
constexpr const char* kButtonsYesNo = "_Yes_No";
constexpr const char* kButtonsYesNoAll = "_Yes_No_All";
constexpr const char* kButtonsOverwrite = "_Yes_No_All_Rename_Quit";
constexpr const char* kButtonsOkCancel = "_Ok_Cancel";
constexpr const char* kButtonsYesAbort = "_Yes_Abort";
constexpr const char* kButtonsSaveCancel = "_Save_Cancel";

// Answer when a question was cancelled (Esc, Ctrl-C, end of standard input).
constexpr int kAnswerCancelled = -1;

// Draws a centred box of window type `type` with `title` and the lines (message
// texts with markup, at most four; one of them may be a button string) and, when
// a button line is given, returns the 1-based number of the chosen button or
// kAnswerCancelled. Without a button line the box is left on the screen and 0 is
// returned. Does not save or restore the screen (the caller does). In stdout
// mode the title is not shown; the lines are printed as plain text.
int Prompt(ConsoleProgram& program, int type, const std::string& title,
           std::initializer_list<std::string> lines);

// Shows the button row on the cursor's line and returns the answer (also kept
// in LastAnswer). With AssumeYes a button named exactly "Yes" is chosen at once.
int ChooseButton(ConsoleProgram& program, const std::string& buttons);

// The answer of the latest question (0 while one is being asked).
int LastAnswer(const Console& console);

// Called between units of work: returns at once when no key is waiting. Esc
// (outside stdout mode) asks "ZAB interrupted by user. Continue ?"; Abort ends
// the command with exit code 255. Also acts on a pending Ctrl-C (CheckBreak).
void PollUserBreak(ConsoleProgram& program);

// A box of window type `type` (4 for errors) titled `title` with the one-line
// text centred in it. In stdout mode the text is printed on a line of its own.
void ErrorBox(ConsoleProgram& program, const std::string& title, const std::string& text, int type);

// ErrorBox for ms milliseconds or until a key or click (WaitKey). For a type
// below 1000 the screen under the box is saved and restored; type 1000 + t
// draws a box of type t and leaves it. Returns what WaitKey returned.
int TimedBox(ConsoleProgram& program, const std::string& title, const std::string& text, int type,
             uint32_t ms);

}  // namespace zab
