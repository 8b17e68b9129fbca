// Runs the crypto facade for crypto_check_test.py: one command per line on
// standard input, one answer per line on standard output. Byte strings are
// hex, "-" for none; a failure answers "error CODE".
//
//   extract SALT IKM              -> PRK
//   expand PRK INFO LENGTH        -> OKM
//   label SECRET LABEL LENGTH     -> output (LABEL in hex)
//   ecb KEY BLOCK                 -> encrypted block
//   gcm KEY IV AAD CIPHERTEXT TAG -> PLAINTEXT CHECKTAG-RESULT

#include "quon/lib/crypto_facade.h"
#include "tests/support/hex.h"

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;
using zolt_test::from_hex;
using zolt_test::to_hex;

std::string run_cipher(std::istringstream &args, int mode) {
    std::string key_hex, iv_hex, aad_hex, data_hex, tag_hex;
    args >> key_hex;
    if (mode == GCRY_CIPHER_MODE_GCM)
        args >> iv_hex >> aad_hex;
    args >> data_hex;
    if (mode == GCRY_CIPHER_MODE_GCM)
        args >> tag_hex;
    const bytes key = from_hex(key_hex), iv = from_hex(iv_hex), aad = from_hex(aad_hex);
    const bytes tag = from_hex(tag_hex);
    bytes data = from_hex(data_hex);

    gcry_cipher_hd_t handle = nullptr;
    int code = gcry_cipher_open(&handle, GCRY_CIPHER_AES128, mode, 0);
    if (code == 0)
        code = gcry_cipher_setkey(handle, key.data(), key.size());
    if (code == 0 && mode == GCRY_CIPHER_MODE_GCM) {
        code = gcry_cipher_setiv(handle, iv.data(), iv.size());
        if (code == 0)
            code = gcry_cipher_authenticate(handle, aad.data(), aad.size());
    }
    if (code == 0)
        code = mode == GCRY_CIPHER_MODE_ECB
                   ? gcry_cipher_encrypt(handle, data.data(), data.size(), nullptr, 0)
                   : gcry_cipher_decrypt(handle, data.data(), data.size(), nullptr, 0);
    std::string answer = "error " + std::to_string(code);
    if (code == 0) {
        answer = to_hex(data);
        if (mode == GCRY_CIPHER_MODE_GCM)
            answer += " " + std::to_string(gcry_cipher_checktag(handle, tag.data(), tag.size()));
    }
    gcry_cipher_close(handle);
    return answer;
}

std::string run(const std::string &line) {
    std::istringstream args(line);
    std::string command, first, second;
    size_t length = 0;
    args >> command;
    if (command == "ecb")
        return run_cipher(args, GCRY_CIPHER_MODE_ECB);
    if (command == "gcm")
        return run_cipher(args, GCRY_CIPHER_MODE_GCM);
    args >> first >> second >> length;
    const bytes key = from_hex(first), input = from_hex(second);
    bytes out(command == "extract" ? 32 : length);
    int code = -1;
    if (command == "extract") {
        code = quon_hkdf_extract(GCRY_MD_SHA256, key.data(), key.size(), input.data(),
                                 input.size(), out.data());
    } else if (command == "expand") {
        code = quon_hkdf_expand(GCRY_MD_SHA256, key.data(), key.size(), input.data(),
                                input.size(), out.data(), out.size());
    } else if (command == "label") {
        const std::string label(input.begin(), input.end());
        code = quon_hkdf_expand_tls13_label(GCRY_MD_SHA256, key.data(), key.size(),
                                            label.c_str(), out.data(), out.size()) == 1
                   ? 0
                   : 1;
    }
    return code == 0 ? to_hex(out) : "error " + std::to_string(code);
}

} // namespace

int main() {
    std::string line;
    while (std::getline(std::cin, line))
        if (!line.empty())
            std::cout << run(line) << '\n';
    return 0;
}
