#pragma once
// TEMPORARY until the hosts filter lands.
#include <cstddef>
#include <cstdint>
int load_hosts_file(const char *path);
bool hosts_table_loaded();
bool hosts_filter_pass(const uint8_t *frame, size_t captured_length, int datalink);
bool hosts_sender_pass(uint32_t ipv4_network_order);
void hosts_table_free();
