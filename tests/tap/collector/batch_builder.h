#pragma once

// Builds batch datagrams the way a remote tap sends them, with knobs to break
// them: another version, a record count that lies, a cut-off tail.

#include "tap/common/cipher.h"
#include "tap/common/runtime.h"
#include "tap/common/wire.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace collector_test {

using bytes = std::vector<uint8_t>;

// A frame of `length` bytes whose content depends on `seed`.
inline bytes make_frame(size_t length, uint8_t seed) {
    bytes frame(length);
    for (size_t i = 0; i < length; ++i)
        frame[i] = static_cast<uint8_t>(seed + i * 7);
    return frame;
}

struct batch_spec {
    std::vector<bytes> frames;
    uint8_t version = BATCH_VERSION;
    int record_count = -1;       // -1: the number of frames
    uint16_t reserved = 0;
    // A record whose captured length claims this many more bytes than it has.
    size_t overstate_last = 0;
};

inline bytes build_batch(const batch_spec &spec) {
    bytes datagram(BATCH_HEADER_SIZE, 0);
    datagram[0] = spec.version;
    std::memcpy(&datagram[1], BATCH_MAGIC, sizeof(BATCH_MAGIC));
    datagram[4] = static_cast<uint8_t>(spec.reserved >> 8);
    datagram[5] = static_cast<uint8_t>(spec.reserved);
    datagram[BATCH_COUNT_OFFSET] = static_cast<uint8_t>(
        spec.record_count >= 0 ? spec.record_count : static_cast<int>(spec.frames.size()));
    for (size_t i = 0; i < spec.frames.size(); ++i) {
        const bytes &frame = spec.frames[i];
        const bool last = i + 1 == spec.frames.size();
        packet_record_header header{1'700'000'000u, 123'456u,
                                    static_cast<uint16_t>(frame.size() +
                                                          (last ? spec.overstate_last : 0)),
                                    static_cast<uint16_t>(frame.size())};
        header_to_wire(&header);
        const auto *raw = reinterpret_cast<const uint8_t *>(&header);
        datagram.insert(datagram.end(), raw, raw + RECORD_HEADER_SIZE);
        datagram.insert(datagram.end(), frame.begin(), frame.end());
    }
    return datagram;
}

// Encrypts (or decrypts) a whole datagram as both ends do: counter block
// (length, length).
inline bytes crypt_batch(const bytes &datagram, const std::string &key) {
    cipher_context *context = nullptr;
    if (cipher_key_setup(&context, key.data(), static_cast<int>(key.size())) != 0)
        return {};
    bytes out(datagram.size());
    ctr_counter_block counter{datagram.size(), datagram.size()};
    ctr_crypt(out.data(), datagram.data(), datagram.size(), &counter, context);
    cipher_key_free(context);
    return out;
}

} // namespace collector_test
