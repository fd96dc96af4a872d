// State of the open archive.
#include "archive/archive.h"
