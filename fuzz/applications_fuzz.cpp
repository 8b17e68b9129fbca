// The application dissectors of no other family (TFTP, SMPP, WebSocket,
// SOAP, HL7, Git, Whois-DAS, Usenet, Z39.50, DICOM, MPEG-TS, RX) through
// packet processing, played by the shared flow driver (see flow_driver.h
// for the input's layout) on their ports, with openings that get short
// inputs past their first tests.

#include "flow_driver.h"

#include <cstdint>
#include <string_view>

namespace {

using namespace std::string_view_literals;

constexpr std::string_view openings[8] = {
    ""sv,
    "\x00\x01" "a\x00octet\x00"sv,                      // TFTP read request
    "\x00\x03\x00\x01"sv,                               // TFTP DATA
    "\x00\x00\x00\x10\x00\x00\x00\x15\x00\x00\x00\x00"sv, // SMPP enquire_link
    "0032git-upload-pack "sv,                           // Git pkt-line
    "200 news.example.com ready\r\n"sv,                 // NNTP greeting
    "\xB4\x0F\x83\x01\x00\x84\x01\x00"sv,               // Z39.50 init
    "\x01\x00\x00\x00\x00\x44\x00\x01\x00\x00"sv,       // DICOM A-ASSOCIATE-RQ
};
constexpr zolt_fuzz::flow_endpoint endpoints[16] = {
    {17, 69},   {17, 40001}, {6, 2775}, {6, 80},    {6, 8765},  {6, 2575},
    {6, 9418},  {6, 43},     {6, 4343}, {6, 119},   {6, 210},   {6, 104},
    {17, 1234}, {17, 7000},  {17, 7001}, {6, 40002},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    zolt_fuzz::run_flow(data, size, endpoints, openings);
    return 0;
}
