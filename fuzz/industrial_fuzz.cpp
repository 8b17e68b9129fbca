// The industrial and IoT dissectors (BACnet, ADS, C12.22, CAN, CIP, CNP/IP,
// CoAP, DNP3, EGD, EtherNet/IP, Ether-S-Bus, EtherSIO, FINS, HART-IP,
// HiSLIP, IEC 104, IEC 62056, C37.118, MMS, Matter, MELSEC, OPC UA, RTPS,
// TP-Link, TriStation, Tuya and the others) through packet processing,
// played by the shared flow driver (see flow_driver.h for the input's
// layout), with openings that get short inputs past their first tests.

#include "flow_driver.h"

#include <cstdint>
#include <string_view>

namespace {

using namespace std::string_view_literals;

constexpr std::string_view openings[8] = {
    ""sv,
    "\x81\x0a"sv,                          // BACnet BVLC
    "\x03\x00\x00"sv,                      // TPKT (MMS)
    "\x68\x04\x07\x00\x00\x00\x68"sv,      // IEC 104 APDU chain
    "\x7e\xa0"sv,                          // HDLC frame (IEC 62056)
    "\xaa\x41\x00"sv,                      // C37.118 sync
    "\x00\x00\x55\xaa\x00\x00\x00\x01"sv,  // Tuya prefix
    "\x02\x00\x02\x80\x08\x00"sv,          // CIP item list
};
constexpr zolt_fuzz::flow_endpoint endpoints[16] = {
    {17, 47808}, {6, 48898}, {17, 1153}, {17, 2222, 2222}, {17, 5683}, {6, 20000},
    {17, 18246}, {6, 44818}, {17, 5050}, {17, 9600}, {6, 9600}, {6, 102},
    {17, 5540}, {6, 5007}, {6, 10001}, {6, 4880},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    zolt_fuzz::run_flow(data, size, endpoints, openings);
    return 0;
}
