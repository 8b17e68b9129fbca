// Reads dotted IPv4 addresses, one a line, and prints for each "1" when the
// library takes it for a public address and "0" when not.

#include "quon/core/quon.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

int main() {
    char line[64];
    while (std::fgets(line, sizeof(line), stdin)) {
        line[std::strcspn(line, "\r\n")] = '\0';
        in_addr address{};
        if (inet_pton(AF_INET, line, &address) != 1) {
            std::fprintf(stderr, "not an address: %s\n", line);
            return 2;
        }
        std::printf("%d\n", quon_ipv4_is_public(ntohl(address.s_addr)) ? 1 : 0);
    }
    return 0;
}
