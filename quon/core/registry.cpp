// The protocol registry: one entry per protocol id with its name, category,
// breed, flags, default ports and sub-protocol list, plus the map from custom
// ids to the ids their rules gave them.

#include "quon/core/module.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

constexpr uint32_t min_registry_capacity = 512;
constexpr uint32_t max_registry_capacity = 65535;
constexpr uint32_t min_user_id_capacity = 64;
constexpr uint32_t max_user_id_capacity = 65535;
constexpr uint8_t flags_kept_on_registration = 0xE8; // ip_list_loaded and bits 5-7
constexpr size_t pair_text_size = 256;

uint32_t registry_capacity_for(uint32_t id) {
    uint32_t capacity = min_registry_capacity;
    while (capacity < id + 1)
        capacity *= 2;
    return capacity > max_registry_capacity ? max_registry_capacity : capacity;
}

bool grow_registry(quon_module *module, uint32_t id) {
    const uint32_t capacity = registry_capacity_for(id);
    auto *grown = static_cast<quon_protocol_entry *>(
        quon_resize_memory(module->protocols, capacity * sizeof(quon_protocol_entry)));
    if (!grown)
        return false;
    std::memset(grown + module->protocol_capacity, 0,
                (capacity - module->protocol_capacity) * sizeof(quon_protocol_entry));
    module->protocols = grown;
    module->protocol_capacity = static_cast<uint16_t>(capacity);
    return true;
}

void copy_spans(quon_port_span (&target)[QUON_PORT_SPANS], const quon_port_span *source) {
    if (source)
        std::memcpy(target, source, sizeof(target));
    else
        std::memset(target, 0, sizeof(target));
}

bool is_valid(const quon_module *module, uint16_t id) {
    return module && id < module->protocol_count;
}

bool is_finalized(const quon_module *module) {
    return module && (module->flags & QUON_MODULE_FINALIZED);
}

// The masks are sized at creation, before rule files add custom
// protocols: a bit they do not cover (the test's -1) is not set.
bool mask_bit_set(const quon_bitmask &mask, uint16_t bit) {
    return bit < mask.bit_count && quon_bitmask_test_bit(&mask, bit) != 0;
}

} // namespace

extern "C" {

int quon_set_proto_defaults(quon_module *module, uint8_t clear_text, uint8_t app_protocol,
                            uint32_t breed, uint32_t id, const char *name, uint32_t category,
                            uint32_t level, const quon_port_span tcp[5],
                            const quon_port_span udp[5], uint8_t custom, uint8_t carrier) {
    // An empty name would leave a counted entry that reads as free.
    if (!module || !name || name[0] == '\0' || id >= max_registry_capacity)
        return -1;
    if (id >= module->protocol_capacity && !grow_registry(module, id))
        return -1;

    quon_protocol_entry &entry = module->protocols[id];
    if (entry.name[0] != '\0') {
        // The first registration of an id wins.
        if (strcasecmp(entry.name, name) != 0)
            std::printf("Error. Same protocol id %u with different names [%s][%s]!\n", id,
                        entry.name, name);
        return 0;
    }

    std::strncpy(entry.name, name, sizeof(entry.name) - 1);
    entry.name[sizeof(entry.name) - 1] = '\0';
    entry.id = static_cast<uint16_t>(id);
    entry.sub_protocols = nullptr;
    entry.sub_protocol_count = 0;
    entry.flags = static_cast<uint8_t>(
        (entry.flags & flags_kept_on_registration) | (clear_text & 1 ? QUON_PROTOCOL_CLEAR_TEXT : 0) |
        (app_protocol & 1 ? QUON_PROTOCOL_APP : 0) | (custom & 1 ? QUON_PROTOCOL_CUSTOM : 0) |
        (carrier & 1 ? QUON_PROTOCOL_CARRIER : 0));
    entry.dissector_index = QUON_NO_DISSECTOR;
    entry.category = category;
    entry.breed = breed;
    entry.level = level;
    copy_spans(entry.tcp_ports, tcp);
    copy_spans(entry.udp_ports, udp);

    module->protocol_count++;
    if (custom & 1)
        module->custom_protocol_count++;
    else
        module->internal_protocol_count++;
    return 0;
}

void quon_set_subprotocols(quon_module *module, int protocol_id, ...) {
    va_list args;
    va_start(args, protocol_id);
    // The lists are attached while the registry is still being filled, so
    // any registered entry may take one, not only ids below the count.
    if (!module || protocol_id < 0 || protocol_id >= module->protocol_capacity ||
        module->protocols[protocol_id].name[0] == '\0') {
        va_end(args);
        return;
    }
    uint32_t count = 0;
    va_list counting;
    va_copy(counting, args);
    while (va_arg(counting, int) != -1)
        count++;
    va_end(counting);

    quon_protocol_entry &entry = module->protocols[protocol_id];
    quon_release_memory(entry.sub_protocols);
    entry.sub_protocols = nullptr;
    entry.sub_protocol_count = 0;
    if (count > 0) {
        auto *ids = static_cast<uint16_t *>(quon_allocate_memory(count * sizeof(uint16_t)));
        if (ids) {
            for (uint32_t i = 0; i < count; i++)
                ids[i] = static_cast<uint16_t>(va_arg(args, int)); // -2 is kept as 65534
            entry.sub_protocols = ids;
            entry.sub_protocol_count = count;
        }
    }
    va_end(args);
}

void quon_make_port_ranges(quon_port_span spans[5], uint16_t first1, uint16_t last1,
                           uint16_t first2, uint16_t last2, uint16_t first3, uint16_t last3,
                           uint16_t first4, uint16_t last4, uint16_t first5, uint16_t last5) {
    if (!spans)
        return;
    spans[0] = {first1, last1, 0};
    spans[1] = {first2, last2, 0};
    spans[2] = {first3, last3, 0};
    spans[3] = {first4, last4, 0};
    spans[4] = {first5, last5, 0};
}

void quon_make_ports(quon_port_span spans[5], uint16_t port1, uint16_t port2, uint16_t port3,
                     uint16_t port4, uint16_t port5) {
    quon_make_port_ranges(spans, port1, port1, port2, port2, port3, port3, port4, port4, port5,
                          port5);
}

quon_protocol_entry *quon_protocol_table(quon_module *module) {
    return module ? module->protocols : nullptr;
}

bool quon_protocol_id_valid(const quon_module *module, uint16_t id) { return is_valid(module, id); }

quon_protocol_entry *quon_protocol_entry_by_id(quon_module *module, uint16_t id) {
    return is_valid(module, id) ? &module->protocols[id] : nullptr;
}

uint16_t quon_protocol_id_by_name(const quon_module *module, const char *name) {
    if (!module || !name || name[0] == '\0')
        return QUON_PROTO_UNKNOWN;
    for (uint32_t id = 0; id < module->protocol_count; id++)
        if (strcasecmp(module->protocols[id].name, name) == 0)
            return static_cast<uint16_t>(id);
    return QUON_PROTO_UNKNOWN;
}

uint32_t quon_protocol_pair_by_name(const quon_module *module, const char *text) {
    if (!module || !text)
        return 0;
    char buffer[pair_text_size];
    std::strncpy(buffer, text, sizeof(buffer) - 1);
    buffer[sizeof(buffer) - 1] = '\0';
    char *dot = std::strchr(buffer, '.');
    if (!dot)
        return quon_protocol_id_by_name(module, buffer);
    *dot = '\0';
    const uint32_t app = quon_protocol_id_by_name(module, dot + 1);
    if (app == 0)
        return 0;
    return app << 16 | quon_protocol_id_by_name(module, buffer);
}

uint32_t quon_protocol_count(const quon_module *module) {
    return is_finalized(module) ? module->protocol_count : 0;
}

bool quon_protocol_is_custom(const quon_module *module, uint16_t id) {
    return module && module->protocols && id < module->protocol_capacity &&
           (module->protocols[id].flags & QUON_PROTOCOL_CUSTOM);
}

bool quon_protocol_enabled(const quon_module *module, int id) {
    if (!module || id < 0 || id > 0xFFFF)
        return false;
    const auto bit = static_cast<uint16_t>(id);
    if (quon_protocol_is_custom(module, bit))
        return bit < module->protocol_count;
    return mask_bit_set(module->config.enable, bit);
}

bool quon_protocol_monitored(const quon_module *module, int id) {
    if (!module || id < 0 || id > 0xFFFF)
        return false;
    return mask_bit_set(module->config.monitoring, static_cast<uint16_t>(id));
}

uint16_t quon_external_protocol_id(const quon_module *module, uint16_t id) {
    if (!module || id == 0)
        return 0;
    if (!quon_protocol_is_custom(module, id))
        return id;
    if (id >= module->protocol_count)
        return 0;
    const uint32_t slot = id - module->internal_protocol_count;
    // A custom id whose rule recorded nothing keeps its own number.
    if (id < module->internal_protocol_count || slot >= module->custom_protocol_user_id_capacity)
        return id;
    return module->custom_protocol_user_ids[slot];
}

void quon_set_custom_protocol_user_id(quon_module *module, uint16_t custom_id, uint16_t user_id) {
    if (!module || custom_id < module->internal_protocol_count)
        return;
    const uint32_t slot = custom_id - module->internal_protocol_count;
    if (slot >= module->custom_protocol_user_id_capacity) {
        // Double until the slot fits, so that a far slot never lands past the
        // end of the map.
        uint32_t capacity = module->custom_protocol_user_id_capacity;
        do {
            capacity = capacity < min_user_id_capacity ? min_user_id_capacity : capacity * 2;
        } while (capacity <= slot);
        if (capacity > max_user_id_capacity)
            capacity = max_user_id_capacity;
        auto *grown = static_cast<uint16_t *>(
            quon_resize_memory(module->custom_protocol_user_ids, capacity * sizeof(uint16_t)));
        if (!grown)
            return;
        std::memset(grown + module->custom_protocol_user_id_capacity, 0,
                    (capacity - module->custom_protocol_user_id_capacity) * sizeof(uint16_t));
        module->custom_protocol_user_ids = grown;
        module->custom_protocol_user_id_capacity = static_cast<uint16_t>(capacity);
    }
    module->custom_protocol_user_ids[slot] = user_id;
}

uint16_t quon_internal_protocol_id(const quon_module *module, uint16_t user_id) {
    if (!module)
        return 0;
    if (user_id < module->internal_protocol_count)
        return user_id;
    uint32_t slots = module->protocol_count - module->internal_protocol_count;
    if (slots > module->custom_protocol_user_id_capacity)
        slots = module->custom_protocol_user_id_capacity;
    for (uint32_t slot = 0; slot < slots; slot++) {
        const uint16_t recorded = module->custom_protocol_user_ids[slot];
        if (recorded == 0)
            return 0;
        if (recorded == user_id)
            return static_cast<uint16_t>(module->internal_protocol_count + slot);
    }
    return 0;
}

void quon_set_protocol_breed(quon_module *module, uint16_t id, uint32_t breed) {
    if (is_valid(module, id))
        module->protocols[id].breed = breed;
}

void quon_set_protocol_category(quon_module *module, uint16_t id, uint32_t category) {
    if (is_valid(module, id))
        module->protocols[id].category = category;
}

uint32_t quon_protocol_level(const quon_module *module, uint16_t id) {
    return is_valid(module, id) ? module->protocols[id].level : 0;
}

bool quon_protocol_is_carrier(const quon_module *module, uint16_t id) {
    return is_finalized(module) && is_valid(module, id) &&
           (module->protocols[id].flags & QUON_PROTOCOL_CARRIER);
}

bool quon_protocol_is_dns(const quon_module *module, uint16_t id) {
    return is_valid(module, id) && id == QUON_PROTO_DNS;
}

bool quon_protocol_is_network(const quon_module *module, uint16_t id) {
    return is_valid(module, id) && !(module->protocols[id].flags & QUON_PROTOCOL_APP);
}

bool quon_protocol_is_encrypted(const quon_module *module, uint32_t pair) {
    const auto master = static_cast<uint16_t>(pair & 0xFFFF);
    const auto app = static_cast<uint16_t>(pair >> 16);
    if (master == 0 && is_valid(module, app))
        return !(module->protocols[app].flags & QUON_PROTOCOL_CLEAR_TEXT);
    if (!is_valid(module, master) || !is_valid(module, app))
        return false;
    return !(module->protocols[master].flags & QUON_PROTOCOL_CLEAR_TEXT);
}

bool quon_normalize_protocol_pair(const quon_module *module, quon_protocol_pair *pair) {
    if (!pair)
        return false;
    if (pair->master == 0) {
        if (pair->app == 0 || !quon_protocol_is_network(module, pair->app))
            return false;
        pair->master = pair->app;
        pair->app = 0;
        return true;
    }
    if (pair->master != pair->app)
        return false;
    if (quon_protocol_is_network(module, pair->master))
        pair->app = 0;
    else
        pair->master = 0;
    return true;
}

int quon_protocol_dissector_transport(const quon_module *module, uint16_t id) {
    if (!is_finalized(module) || !is_valid(module, id))
        return 0;
    const uint16_t index = module->protocols[id].dissector_index;
    if (index == QUON_NO_DISSECTOR || index >= module->dissector_count || !module->dissectors)
        return 0;
    const quon_selection_mask mask = module->dissectors[index].mask;
    if (mask & QUON_SELECT_TCP)
        return 1;
    if (mask & QUON_SELECT_UDP)
        return 2;
    if (mask & QUON_SELECT_TCP_OR_UDP)
        return 3;
    return 0;
}

} // extern "C"

bool quon_ip_guess_id_is_specific(uint16_t guess) {
    // YandexCloud, Tor, Cloudflare, AmazonAWS, Alibaba, Azure, GoogleCloud,
    // Tencent, Edgecast, Cachefly, NordVPN, SurfShark, DigitalOcean, AWS_EC2,
    // AWS_Cloudfront.
    static constexpr uint16_t providers[] = {62,  163, 220, 265, 274, 276, 284, 285,
                                             288, 289, 426, 427, 442, 461, 464};
    if (guess == QUON_PROTO_UNKNOWN)
        return false;
    for (const uint16_t provider : providers)
        if (guess == provider)
            return false;
    return true;
}

void quon_release_registry(quon_module *module) {
    if (module->protocols) {
        for (uint32_t id = 0; id < module->protocol_capacity; id++)
            quon_release_memory(module->protocols[id].sub_protocols);
        quon_release_memory(module->protocols);
        module->protocols = nullptr;
        module->protocol_capacity = 0;
    }
    quon_release_memory(module->custom_protocol_user_ids);
    module->custom_protocol_user_ids = nullptr;
    module->custom_protocol_user_id_capacity = 0;
}
