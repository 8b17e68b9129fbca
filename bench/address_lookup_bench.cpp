// Protocol lookups by address and port against the module's address table:
// the built-in lists plus 100,000 random prefixes per family, looked up with
// random public addresses (about one in five inside a random prefix).

#include "quon/core/address_lists.h"
#include "quon/core/module.h"
#include "quon/core/quon.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr size_t prefix_count = 100000;
constexpr size_t lookup_count = 8192;

struct Fixture {
    quon_module *module = nullptr;
    std::vector<uint32_t> ipv4; // network order
    std::vector<std::array<uint8_t, 16>> ipv6;

    Fixture() {
        module = quon_create_module(nullptr);
        std::mt19937 rng(28);
        std::vector<quon_ipv4_row> v4;
        std::vector<std::string> v6_texts;
        for (size_t i = 0; i < prefix_count; i++) {
            const uint8_t length = static_cast<uint8_t>(16 + rng() % 17);
            uint32_t address = rng() & ~((1ull << (32 - length)) - 1);
            if (address == 0)
                address = 0x01000000;
            v4.push_back({address, length, static_cast<uint16_t>(1 + rng() % 300)});
            char text[64];
            std::snprintf(text, sizeof(text), "2%03x:%x:%x::", static_cast<unsigned>(rng() % 0xfff),
                          static_cast<unsigned>(rng() & 0xffff), static_cast<unsigned>(rng() & 0xffff));
            v6_texts.emplace_back(text);
        }
        v4.push_back({0, 0, 0});
        std::vector<quon_ipv6_row> v6;
        for (const std::string &text : v6_texts)
            v6.push_back({text.c_str(), static_cast<uint8_t>(32 + rng() % 17),
                          static_cast<uint16_t>(1 + rng() % 300)});
        v6.push_back({nullptr, 0, 0});
        quon_load_ipv4_rows(module->protocol_address_table->ipv4, v4.data());
        quon_load_ipv6_rows(module->protocol_address_table->ipv6, v6.data());
        quon_finalize_initialization(module); // the built-in lists on top

        for (size_t i = 0; i < lookup_count; i++) {
            // Every fifth address lies in a stored prefix.
            uint32_t host = i % 5 == 0 ? v4[rng() % prefix_count].address | (rng() & 0xff)
                                       : static_cast<uint32_t>(rng());
            if (!quon_ipv4_is_public(host))
                host = 0x08080808;
            ipv4.push_back(htonl(host));
            std::array<uint8_t, 16> address{};
            inet_pton(AF_INET6, v6_texts[rng() % prefix_count].c_str(), address.data());
            if (i % 5 != 0)
                address[1] ^= static_cast<uint8_t>(rng());
            address[15] = static_cast<uint8_t>(rng());
            ipv6.push_back(address);
        }
    }
    ~Fixture() { quon_destroy_module(module); }
};

Fixture &fixture() {
    static Fixture instance;
    return instance;
}

void BM_ProtocolByIpv4Port(benchmark::State &state) {
    Fixture &f = fixture();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            quon_protocol_by_ipv4_port(f.module, &f.ipv4[i % lookup_count], htons(443)));
        i++;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ProtocolByIpv4Port);

void BM_ProtocolByIpv6Port(benchmark::State &state) {
    Fixture &f = fixture();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            quon_protocol_by_ipv6_port(f.module, f.ipv6[i % lookup_count].data(), htons(443)));
        i++;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ProtocolByIpv6Port);

} // namespace
