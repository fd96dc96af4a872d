// Console state.
#include "console/console.h"
