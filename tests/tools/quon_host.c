/* A host program in C that knows the library only through its public header:
 * it reads an Ethernet capture, keeps one flow record per IPv4 TCP or UDP
 * five-tuple (either direction), hands every packet to the library and, at
 * the end, prints one line per flow:
 *
 *     <client>:<port> <server>:<port> <protocol name>
 *
 * in the order the flows first appear. Usage: quon_host <file.pcap> */
#include "quon/core/quon.h"

#include <arpa/inet.h>
#include <pcap/pcap.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define MAX_FLOWS 256

struct host_flow {
    uint32_t client, server;
    uint16_t client_port, server_port;
    uint8_t transport;
    quon_flow *record;
    quon_classification result;
};

static struct host_flow flows[MAX_FLOWS];
static unsigned flow_count;
static unsigned long packets_left_out; /* of flows past MAX_FLOWS */

static struct host_flow *flow_of(uint32_t source, uint32_t destination, uint16_t source_port,
                                 uint16_t destination_port, uint8_t transport) {
    for (unsigned i = 0; i < flow_count; i++) {
        struct host_flow *flow = &flows[i];
        if (flow->transport != transport)
            continue;
        if ((flow->client == source && flow->server == destination &&
             flow->client_port == source_port && flow->server_port == destination_port) ||
            (flow->client == destination && flow->server == source &&
             flow->client_port == destination_port && flow->server_port == source_port))
            return flow;
    }
    if (flow_count == MAX_FLOWS)
        return NULL;
    struct host_flow *flow = &flows[flow_count];
    flow->record = quon_allocate_flow(quon_flow_size());
    if (!flow->record)
        return NULL;
    memset(flow->record, 0, quon_flow_size());
    flow->client = source;
    flow->server = destination;
    flow->client_port = source_port;
    flow->server_port = destination_port;
    flow->transport = transport;
    flow_count++;
    return flow;
}

static void print_address(uint32_t address, uint16_t port) {
    char text[INET_ADDRSTRLEN];
    struct in_addr in = {address};
    inet_ntop(AF_INET, &in, text, sizeof text);
    printf("%s:%u", text, (unsigned)ntohs(port));
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s <file.pcap>\n", argv[0]);
        return 2;
    }
    char error[PCAP_ERRBUF_SIZE];
    pcap_t *capture = pcap_open_offline(argv[1], error);
    if (!capture) {
        fprintf(stderr, "%s\n", error);
        return 1;
    }
    if (pcap_datalink(capture) != DLT_EN10MB) {
        fprintf(stderr, "%s: not an Ethernet capture\n", argv[1]);
        pcap_close(capture);
        return 1;
    }
    quon_module *module = quon_create_module(NULL);
    if (!module || quon_finalize_initialization(module) != 0) {
        fprintf(stderr, "cannot create the detection module\n");
        return 1;
    }

    struct pcap_pkthdr *header;
    const uint8_t *frame;
    while (pcap_next_ex(capture, &header, &frame) == 1) {
        if (header->caplen < 14 + 20 || frame[12] != 0x08 || frame[13] != 0x00)
            continue;
        const uint8_t *ip = frame + 14;
        const uint32_t length = header->caplen - 14;
        const uint32_t header_length = (uint32_t)(ip[0] & 0x0F) * 4;
        const uint8_t transport = ip[9];
        if ((transport != 6 && transport != 17) || length < header_length + 4)
            continue;
        uint32_t source, destination;
        uint16_t source_port, destination_port;
        memcpy(&source, ip + 12, 4);
        memcpy(&destination, ip + 16, 4);
        memcpy(&source_port, ip + header_length, 2);
        memcpy(&destination_port, ip + header_length + 2, 2);
        struct host_flow *flow =
            flow_of(source, destination, source_port, destination_port, transport);
        if (!flow) {
            packets_left_out++;
            continue;
        }
        const uint64_t time_ms =
            (uint64_t)header->ts.tv_sec * 1000 + (uint64_t)header->ts.tv_usec / 1000;
        flow->result = quon_classify_packet(module, flow->record, ip,
                                            (uint16_t)(length > 65535 ? 65535 : length), time_ms,
                                            NULL);
    }
    pcap_close(capture);
    if (packets_left_out)
        fprintf(stderr, "%lu packets of flows past the first %d left out\n", packets_left_out,
                MAX_FLOWS);

    for (unsigned i = 0; i < flow_count; i++) {
        struct host_flow *flow = &flows[i];
        quon_classification result = flow->result;
        if (result.app == 0 && result.master == 0)
            result = quon_give_up(module, flow->record);
        const uint16_t id = result.app ? result.app : result.master;
        print_address(flow->client, flow->client_port);
        putchar(' ');
        print_address(flow->server, flow->server_port);
        printf(" %s\n", quon_protocol_name(module, id));
        quon_release_flow(flow->record);
    }
    quon_destroy_module(module);
    return 0;
}
