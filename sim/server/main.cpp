// kxsim: holds one simulated chassis and serves it to every program of its
// user (`kxsim serve`), reports on it (`kxsim status`) and ends it (`kxsim stop`).
#include "server.h"

int main(int argc, char** argv) { return kxsim_program_main(argc, argv); }
