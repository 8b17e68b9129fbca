// The NetBIOS, SMB, SSDP, SLP and IPP dissectors through packet
// processing, by the shared flow driver: the name, datagram and session
// services on their ports, SMB on 445, SSDP on 1900, SLP over UDP and TCP,
// and HTTP on 631 for IPP. The openings carry the fixed bytes (a
// datagram header naming the driver's client address, the SMB magics, the
// SSDP start lines, SLP versions, a POST to /ipp/) so that short inputs
// reach the length fields, the name decoder, the SSDP header copies and
// the SLP URL entry walk.

#include "flow_driver.h"

#include <string>

namespace {

constexpr zolt_fuzz::flow_endpoint endpoints[] = {
    {17, 137, 137}, {17, 138, 138}, {6, 139}, {6, 445},  {17, 1900},
    {17, 427},      {6, 427},       {6, 631}, {17, 137},
};

using namespace std::string_view_literals;

const std::string_view openings[] = {
    ""sv,
    // A DIRECT_GROUP datagram from 10.0.0.1 port 138.
    "\x11\x02\x80\x01\x0a\x00\x00\x01\x00\x8a"sv,
    "\x81\x00\x00\x44 "sv,
    "\x00\x00\x00\x80\xffSMB"sv,
    "\x00\x00\x00\x80\xfeSMB"sv,
    "NOTIFY * HTTP/1.1\r\nUSN: "sv,
    "\x02\x02\x00\x00"sv,
    "POST /ipp/print HTTP/1.1\r\nHost: a\r\n\r\n"sv,
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    zolt_fuzz::run_flow(data, size, endpoints, openings);
    return 0;
}
