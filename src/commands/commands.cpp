// Command families.
#include "frame/program.h"
