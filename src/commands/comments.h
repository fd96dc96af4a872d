// Archive and file comments: showing them, writing them, commands c, cf and cw.
//
// The archive comment is a comment block (type 0x75) inside the main header,
// packed with the 2.0 method; a file comment is a stored comment block inside
// its file header after the name. Both are read from the open archive
// (FileTable::ArchiveHandle) and leave its read position as it was.
//
// A comment is shown up to its first Ctrl-Z. In stdout mode the text goes to
// standard output with CR LF line ends as "\n" (the host's text mode); a text
// with screen codes (ESC "[") is drawn by the renderer first and printed as the
// lines of text it shows. On a terminal the printer turns control bytes into
// "?", so no comment can send sequences of its own to the user's terminal.
// In window mode the comment is drawn onto the screen's cells.
#pragma once

#include <cstdint>
#include <string>

#include "archive/blocks.h"

namespace zab {

struct Program;

// Limit of an archive (or file) comment read from a file or standard input.
constexpr uint32_t kCommentSourceLimit = 62000;

// How reading a comment went.
enum class CommentStatus {
  kNone,          // no comment block (or no comment flag)
  kGood,          // read and its CRC matched
  kHeaderBroken,  // the comment header's checksum did not match (reported)
  kBroken,        // the text's CRC did not match (reported and logged)
  kSkipped,       // a version or method this program does not show
  kNoMemory,      // no memory for unpacking it (reported)
};

// Shows the open archive's comment (right after IdentifyArchive; nothing with
// -c-) and keeps it in Archive::ShownComment.
void ShowArchiveComment(Program& program);

// Reads the archive comment into Archive::ShownComment (cut at its first
// Ctrl-Z) without showing it; failures are reported as ShowArchiveComment does.
CommentStatus ReadArchiveComment(Program& program);

// Window mode: draws the text onto the screen's cells from the top left, with
// its screen codes (the colour setting decides on monochrome attributes), and
// leaves the cursor after it. ShowArchiveComment clears the screen first.
void DrawCommentOnScreen(Program& program, const std::string& text);

// Shows the comment of the file header read last (nothing with -c-).
void ShowFileComment(Program& program);

// The comment editor: lines of at most 80 characters typed at the cursor
// (Backspace takes the last character back), Enter ends a line (CR LF is
// appended), F10 ends the comment without CR LF, Esc cancels. It stops once
// the text reaches 16384 bytes. Returns the text's length, or -1 after Esc.
int EditComment(Program& program, std::string& text);

// Reads a comment source: the file named by Options::CommentFile (or, for
// "\x01", standard input, with its prompt), at most kCommentSourceLimit bytes.
// A file that cannot be opened ends the command ("Cannot open", exit code 6).
std::string ReadCommentSource(Program& program, const std::string& sourceName);

// The name a comment source is reported with: "stdin" for "\x01".
std::string CommentSourceName(const std::string& sourceName);

// Writes the main header with a new archive comment to output at mainStart
// (where the caller has written it before, after the marker), followed by the
// blocks of the old main header other than its comment, read from oldHandle
// at oldMainStart (oldMainSize bytes in all; kNoHandle for a new archive).
// An empty text leaves the archive without comment. Flags 0x20 and 0x40 and
// AuthPos are cleared. The output is cut after the comment and positioned
// there. Returns the main header as written (flags, HeadSize).
MainHeader WriteArchiveComment(Program& program, const std::string& text, int oldHandle,
                               int64_t oldMainStart, uint16_t oldMainSize, int output,
                               int64_t mainStart, MainHeader main);

}  // namespace zab
