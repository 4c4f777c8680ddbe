// The soft front panel program, Soft.
#include "soft.h"

int main(int argc, char** argv) { return soft::main(argc, argv); }
