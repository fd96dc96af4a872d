// Options.
#include "frame/options.h"
