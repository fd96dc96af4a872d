// The zab program: everything is in the libraries.
#include "frame/main_flow.h"

int main(int argc, char** argv) { return zab::Main(argc, argv); }
