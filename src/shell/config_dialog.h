// The Configuration screen of the Options menu: the settings of ZAB.CFG
// (interface, archiving, compression level, the file panel's attribute mask
// and sort order, machine options) edited on a working copy.
#pragma once

namespace zab {

struct Program;

// Number of fields of the screen; 25 is [ Ok ], 26 [ Cancel ].
constexpr int kConfigFieldCount = 27;

// Runs the screen. Accepting copies the working copy into the settings
// (ColourMode on a colour display, Solid from AlwaysSolid, the mouse and
// expanded memory set up or released when they changed) and returns true;
// Esc or [ Cancel ] leaves every setting as it was and returns false.
bool ConfigurationScreen(Program& program);

}  // namespace zab
