#include "tap/remote/hosts.h"
int load_hosts_file(const char *) { return 0; }
bool hosts_table_loaded() { return false; }
bool hosts_filter_pass(const uint8_t *, size_t, int) { return true; }
bool hosts_sender_pass(uint32_t) { return true; }
void hosts_table_free() {}
