// Feeds arbitrary bytes to the base64 decoder, and checks the encoder and
// decoder against each other.

#include "quon/core/quon.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    size_t decoded_length = 0;
    uint8_t *decoded = quon_decode_base64(reinterpret_cast<const char *>(data), size, &decoded_length);
    if (decoded != nullptr) {
        // Four input characters never give more than three bytes, and the
        // data is always followed by a zero.
        check(decoded_length <= size / 4 * 3);
        check(decoded[decoded_length] == 0);
        // Re-encoding what was decoded and decoding that again is stable.
        char *text = quon_encode_base64(decoded, decoded_length);
        check(text != nullptr);
        if (decoded_length != 0) {
            size_t again_length = 0;
            uint8_t *again = quon_decode_base64(text, std::strlen(text), &again_length);
            check(again != nullptr && again_length == decoded_length &&
                  std::memcmp(again, decoded, decoded_length) == 0);
            quon_release_memory(again);
        }
        quon_release_memory(text);
        quon_release_memory(decoded);
    }

    // Any bytes survive a round trip through the encoder.
    char *text = quon_encode_base64(data, size);
    check(text != nullptr);
    check(std::strlen(text) == (size + 2) / 3 * 4);
    if (size != 0) {
        uint8_t *back = quon_decode_base64(text, std::strlen(text), &decoded_length);
        check(back != nullptr && decoded_length == size && std::memcmp(back, data, size) == 0);
        quon_release_memory(back);
    }
    quon_release_memory(text);
    return 0;
}
