// Short-string coder for host names. Runs of common characters are packed
// into code words of 1, 2 or 4 bytes: the first character by its id in a
// 32-character alphabet, each following one by its index in the successor
// row of the character before it (the model in short_string_model.h). Other
// bytes are copied; a byte of 0x80 or above would look like a code word, so
// it is escaped with a 0x00 before it.

#include "quon/lib/foundations.h"
#include "quon/lib/short_string_model.h"

#include <climits>
#include <cstring>

namespace {

namespace model = quon::short_string_model;

constexpr int no_code = -1;
constexpr char first_decodable = '-';
constexpr char last_decodable = 'z';
constexpr int decodable_count = last_decodable - first_decodable + 1;

struct coder_tables {
    int8_t id_of[256];                                            // byte -> alphabet id
    int8_t successor_index[model::alphabet_size][model::alphabet_size]; // [a][b] -> index
    char successor_of[decodable_count][model::successors_per_character]; // [char][index]
};

constexpr coder_tables build_tables() {
    coder_tables tables{};
    for (int8_t &id : tables.id_of)
        id = no_code;
    for (auto &row : tables.successor_index)
        for (int8_t &index : row)
            index = no_code;
    for (int id = 0; id < model::alphabet_size; id++)
        tables.id_of[static_cast<unsigned char>(model::alphabet[id])] = static_cast<int8_t>(id);
    for (int a = 0; a < model::alphabet_size; a++)
        for (int index = 0; index < model::successors_per_character; index++) {
            const char successor = model::successors[a][index];
            const int b = tables.id_of[static_cast<unsigned char>(successor)];
            // A character listed twice keeps its first (better) index.
            if (tables.successor_index[a][b] == no_code)
                tables.successor_index[a][b] = static_cast<int8_t>(index);
            tables.successor_of[model::alphabet[a] - first_decodable][index] = successor;
        }
    return tables;
}

constexpr coder_tables tables = build_tables();

static_assert([] {
    for (int id = 0; id < model::alphabet_size; id++) {
        const char c = model::alphabet[id];
        if (c < first_decodable || c > last_decodable)
            return false;
        for (int index = 0; index < model::successors_per_character; index++)
            if (tables.id_of[static_cast<unsigned char>(model::successors[id][index])] == no_code)
                return false;
    }
    return true;
}(), "every alphabet character and successor must be decodable");

constexpr int max_pack_characters = 8;

// A code word is a 32-bit value whose top `bytes` bytes are written, most
// significant first. The header value sits in the top byte; the first
// character's id and each successor index are ORed in at their offsets.
struct pack_layout {
    uint32_t word;
    uint8_t header_mask;
    uint8_t header_value;
    int bytes;
    int characters;
    int offsets[max_pack_characters];
    int limits[max_pack_characters]; // largest value, also the field's mask
};

constexpr pack_layout packs[] = {
    {0x80000000u, 0xC0, 0x80, 1, 2, {26, 24}, {15, 3}},
    {0xC0000000u, 0xE0, 0xC0, 2, 4, {25, 22, 19, 16}, {15, 7, 7, 7}},
    {0xE0000000u, 0xF0, 0xE0, 4, 8, {23, 19, 15, 11, 8, 5, 2, 0}, {31, 15, 15, 15, 7, 7, 7, 3}},
};
constexpr int pack_count = 3;

bool pack_fits(const pack_layout &pack, const int *values, int run) {
    if (pack.characters > run)
        return false;
    for (int i = 0; i < pack.characters; i++)
        if (pack.limits[i] != 0 && values[i] > pack.limits[i])
            return false;
    return true;
}

// Results are ints, and an overflow is reported as size + 1.
size_t clamp_size(size_t size) {
    return size > static_cast<size_t>(INT_MAX - 1) ? static_cast<size_t>(INT_MAX - 1) : size;
}

// Compresses text[0, length); output size + 1 when the output is too small.
int compress(const unsigned char *text, size_t length, uint8_t *output, size_t size) {
    const int overflow = static_cast<int>(size) + 1;
    size_t in = 0;
    size_t out = 0;
    while (in < length) {
        const unsigned char first = text[in];
        int values[max_pack_characters];
        int run = 0;
        if (tables.id_of[first] != no_code && length - in >= 2) {
            int previous = tables.id_of[first];
            values[run++] = previous;
            while (run < max_pack_characters && in + run < length) {
                const int id = tables.id_of[text[in + run]];
                if (id == no_code || tables.successor_index[previous][id] == no_code)
                    break;
                values[run++] = tables.successor_index[previous][id];
                previous = id;
            }
        }
        const pack_layout *chosen = nullptr;
        if (run >= 2)
            for (int p = pack_count - 1; p >= 0 && !chosen; p--)
                if (pack_fits(packs[p], values, run))
                    chosen = &packs[p];
        if (chosen) {
            if (out + chosen->bytes > size)
                return overflow;
            uint32_t word = chosen->word;
            for (int i = 0; i < chosen->characters; i++)
                word |= static_cast<uint32_t>(values[i]) << chosen->offsets[i];
            for (int i = 0; i < chosen->bytes; i++)
                output[out++] = static_cast<uint8_t>(word >> (24 - 8 * i));
            in += chosen->characters;
            continue;
        }
        if (first >= 0x80) {
            if (out + 2 > size)
                return overflow;
            output[out++] = 0x00;
        } else if (out + 1 > size) {
            return overflow;
        }
        output[out++] = first;
        in++;
    }
    return static_cast<int>(out);
}

const pack_layout *pack_of_header(uint8_t byte) {
    for (const pack_layout &pack : packs)
        if ((byte & pack.header_mask) == pack.header_value)
            return &pack;
    return nullptr;
}

} // namespace

extern "C" {

int quon_pack_short_string(const char *text, size_t length, uint8_t *output, size_t output_size) {
    if (text == nullptr || output == nullptr)
        return 0;
    // The coder stops at the first NUL in any case.
    const size_t text_length = length == 0 ? std::strlen(text) : strnlen(text, length);
    if (text_length == 0)
        return 0;
    const size_t size = clamp_size(output_size);
    const int result =
        compress(reinterpret_cast<const unsigned char *>(text), text_length, output, size);
    return result > static_cast<int>(size) ? 0 : result;
}

int quon_unpack_short_string(const uint8_t *input, size_t length, char *output, size_t output_size) {
    if (input == nullptr && length != 0)
        return -1;
    const size_t size = output == nullptr ? 0 : clamp_size(output_size);
    const int overflow = static_cast<int>(size) + 1;
    size_t in = 0;
    size_t out = 0;
    while (in < length) {
        const uint8_t byte = input[in];
        if (byte < 0x80) {
            char c = static_cast<char>(byte);
            if (byte == 0x00) {
                if (in + 1 >= length)
                    return -1;
                c = static_cast<char>(input[in + 1]);
                in++;
            }
            in++;
            if (out + 1 > size)
                return overflow;
            output[out++] = c;
            continue;
        }
        const pack_layout *pack = pack_of_header(byte);
        if (pack == nullptr || length - in < static_cast<size_t>(pack->bytes))
            return -1;
        uint32_t word = 0;
        for (int i = 0; i < pack->bytes; i++)
            word |= static_cast<uint32_t>(input[in + i]) << (24 - 8 * i);
        in += pack->bytes;
        if (out + pack->characters > size)
            return overflow;
        char previous = model::alphabet[(word >> pack->offsets[0]) & pack->limits[0]];
        output[out++] = previous;
        for (int i = 1; i < pack->characters; i++) {
            const uint32_t index = (word >> pack->offsets[i]) & pack->limits[i];
            const char next = tables.successor_of[previous - first_decodable][index];
            // Only an incomplete model row has empty entries; they decode nothing.
            if (next == '\0')
                return -1;
            output[out++] = next;
            previous = next;
        }
    }
    if (out < size)
        output[out] = '\0';
    return static_cast<int>(out);
}

} // extern "C"
