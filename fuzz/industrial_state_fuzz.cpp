// The industrial dissectors that go beyond one header check (S7Comm with
// its monitoring on, Modbus and UMAS, PROFINET IO behind DCE/RPC, SOME/IP,
// TRDP, KNXnet/IP and Xiaomi's tagged fields) through packet processing,
// by the shared flow driver. With bit 7 of the set-up byte the length
// fields of the opening's frame (TPKT, MBAP, SOME/IP, KNXnet/IP, Xiaomi)
// are made to fit the payload and a TRDP header gets its right CRC, so
// that the inputs reach the deeper steps: the counting of a monitored S7
// flow, Xiaomi's field walk, the second KNXnet/IP header.

#include "flow_driver.h"

#include <string_view>

namespace {

using namespace std::string_view_literals;

constexpr zolt_fuzz::flow_endpoint endpoints[] = {
    {6, 102},    {6, 502},     {6, 1502},    {17, 30501}, {6, 30501},  {17, 17224, 17224},
    {17, 17225}, {6, 17225},   {17, 3671},   {6, 3671},   {6, 5222},   {17, 34964},
};

constexpr std::string_view openings[] = {
    ""sv,
    "\x03\x00\x00\x00\x02\xf0\x80\x32\x01\x00\x00"sv, // TPKT, COTP DT, S7 job
    "\x03\x00\x00\x00\x02\xf0\x80\x72\x01"sv,         // S7CommPlus
    "\x00\x01\x00\x00\x00\x00\x01"sv,                 // MBAP
    "\x12\x34\x00\x01\x00\x00\x00\x00\x00\x01\x00\x01\x01\x01"sv, // SOME/IP
    "\x00\x00\x00\x01\x01\x00Pd"sv,                   // TRDP process data
    "\x06\x10\x04\x20\x00\x00"sv,                     // KNXnet/IP tunnelling
    "\xc2\xfe\x00\x05\x00\x00\x00\x00\x00\x02\x00\x16\x00\x00\x00\x01"sv, // Xiaomi
};

void put_be(std::vector<uint8_t> &payload, size_t offset, size_t width, uint64_t value) {
    if (payload.size() < offset + width)
        return;
    for (size_t i = 0; i < width; i++)
        payload[offset + i] = static_cast<uint8_t>(value >> (8 * (width - 1 - i)));
}

void put_crc(std::vector<uint8_t> &payload, size_t covered) {
    if (payload.size() < covered + 4)
        return;
    const uint32_t crc = quon_crc32_continue(payload.data(), covered, 0);
    for (size_t i = 0; i < 4; i++)
        payload[covered + i] = static_cast<uint8_t>(crc >> (8 * i));
}

void fit_lengths(std::vector<uint8_t> &payload, size_t, uint8_t setup, uint8_t) {
    if (!(setup & 0x80) || payload.size() < 8)
        return;
    const size_t n = payload.size();
    const uint8_t first = payload[0];
    if (first == 0x03 && payload[1] == 0x00)
        put_be(payload, 2, 2, n);
    else if (first == 0x06 && payload[1] == 0x10)
        put_be(payload, 4, 2, n);
    else if (first == 0xc2)
        put_be(payload, 4, 4, n - 12);
    else if (first == 0x12)
        put_be(payload, 4, 4, n - 8);
    else if (payload[6] == 'P')
        put_crc(payload, 36);
    else if (payload[6] == 'M')
        put_crc(payload, 112);
    else if (first == 0x00)
        put_be(payload, 4, 2, n - 6);
}

bool monitor_s7comm(quon_module *module) {
    return quon_set_config(module, "s7comm", "monitoring", "enable") == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static quon_module *module = zolt_fuzz::finalized_module(monitor_s7comm);
    zolt_fuzz::run_flow(module, data, size, endpoints, openings, fit_lengths);
    return 0;
}
