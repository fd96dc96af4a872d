// The files a command has open, so that the clean-up closes exactly those.
#pragma once

namespace zab {

struct FileTable {};

}  // namespace zab
