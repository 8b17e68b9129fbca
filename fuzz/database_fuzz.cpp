// The database, broker and storage dissectors (PostgreSQL, MySQL,
// MsSQL-TDS, DRDA, MongoDB, RESP, Memcached, AMQP, MQTT, STOMP, OpenWire,
// Nats, Kafka, Gearman, ZeroMQ, NFS, RSYNC, UFTP) through packet
// processing, by the shared flow driver: TCP and UDP on their ports, with
// openings that take short inputs past the fixed bytes into the length
// words, the DSS chain, the MQTT remaining length and the PostgreSQL and
// Memcached states across packets.

#include "flow_driver.h"

namespace {

constexpr zolt_fuzz::flow_endpoint endpoints[] = {
    {6, 5432},  {6, 3306},  {6, 1433},  {6, 1527},  {6, 27017}, {6, 6379},
    {6, 11211}, {17, 11211}, {6, 5672}, {6, 1883},  {6, 61613}, {6, 61616},
    {6, 4222},  {6, 9092},  {6, 4730},  {6, 5555},  {6, 2049},  {17, 2049},
    {6, 873},   {17, 1044}, {6, 102},
};

using namespace std::string_view_literals;

const std::string_view openings[] = {
    ""sv,
    "\x00\x00\x00\x08\x04\xd2\x16\x2f"sv,         // PostgreSQL SSL request
    "\x00\x00\x00\x10\x00\x03\x00\x00"sv,         // PostgreSQL startup, then anything
    "\x00\x11\xd0\x51\x00\x01\x00\x0b"sv,         // a chained DRDA structure
    "\x80\x00\x00\x28\x12\x34\x56\x78\x00\x00\x00\x00\x00\x00\x00\x02"sv, // RPC over TCP
    "\x00\x01\x00\x00\x00\x01\x00\x00get "sv,     // Memcached over UDP
    "\x30\xff\xff\xff"sv,                         // MQTT PUBLISH, long remaining length
    "\x00\x00\x00\x13\x00\x12\x00\x03\x00\x00\x00\x01"sv, // Kafka ApiVersions
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static quon_module *module = zolt_fuzz::finalized_module(nullptr);
    zolt_fuzz::run_flow(module, data, size, endpoints, openings);
    return 0;
}
