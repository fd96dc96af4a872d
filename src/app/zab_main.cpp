// The zab program: everything is in the libraries.
#include "app/main_flow.h"

int main(int argc, char** argv) { return zab::Main(argc, argv); }
