// Options.
#include "core/options.h"
