// The version the banner, the help screen and the shell's information panel show.
#pragma once

namespace zab {

constexpr char kVersion[] = "2.00 beta 3";

}  // namespace zab
