#include "tap/remote/remote.h"

int main(int argc, char **argv) { return remote::remote_main(argc, argv); }
