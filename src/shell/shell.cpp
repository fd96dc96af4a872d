// The interactive shell.
#include "frame/program.h"
