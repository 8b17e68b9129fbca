// SSH dissector through packet processing, by the shared flow driver: TCP
// on SSH's port and on a port of no protocol, with openings that take short
// inputs past the identification-line test into the version check and the
// KEXINIT walk (a binary packet header with the KEXINIT code and a cookie,
// then name-list lengths from the input).

#include "flow_driver.h"

namespace {

constexpr zolt_fuzz::flow_endpoint endpoints[] = {
    {6, 22}, {6, 2222}, {6, 40001},
};

constexpr std::string_view openings[] = {
    "",
    "SSH-2.0-OpenSSH_",
    "SSH-2.0-dropbear_2019.",
    "SSH-1.99-paramiko_2.",
    "SSH-2.0-APACHE-SSHD-2.5.",
    std::string_view("\x00\x00\x01\x00\x08\x14" "0123456789abcdef", 22),
    std::string_view("\x00\x00\x01\x00\x08\x14" "0123456789abcdef\x00\x00\x00\x11"
                     "curve25519-sha256\x00\x00\x00\x0b" "ssh-ed25519",
                     58),
    "SSH-2.0-x\r\n",
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    zolt_fuzz::run_flow(data, size, endpoints, openings);
    return 0;
}
