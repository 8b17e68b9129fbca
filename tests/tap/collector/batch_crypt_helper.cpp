// Encrypts or decrypts one batch datagram for the script tests, exactly as the
// tap programs do: standard input XOR keystream (counter block: the length
// twice) to standard output.
//
//   batch_crypt_helper KEY < datagram > datagram.encrypted

#include "tap/common/cipher.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s KEY < in > out\n", argv[0]);
        return 2;
    }
    std::vector<uint8_t> input;
    int c;
    while ((c = std::getchar()) != EOF)
        input.push_back(static_cast<uint8_t>(c));

    cipher_context *context = nullptr;
    if (cipher_key_setup(&context, argv[1], static_cast<int>(std::strlen(argv[1]))) != 0)
        return 1;
    std::vector<uint8_t> output(input.size());
    ctr_counter_block counter{input.size(), input.size()};
    ctr_crypt(output.data(), input.data(), input.size(), &counter, context);
    cipher_key_free(context);
    std::fwrite(output.data(), 1, output.size(), stdout);
    return 0;
}
