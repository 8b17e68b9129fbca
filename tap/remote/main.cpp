#include "tap/remote/remote.h"

int main(int argc, char **argv) { return remote_main(argc, argv); }
