// Feeds arbitrary bytes to the short-string decoder, to the domain key
// encoder and to domain classifier lookups, with a module whose suffix list
// is small but covers the loader's rule kinds.

#include "suffix_list.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using fuzz_support::check;

struct fixture {
    quon_module *module = nullptr;
    quon_domain_classes *classes = nullptr;
    quon_domain_classes *plain = nullptr;
};

fixture make_fixture() {
    fixture f;
    f.module = quon_create_module(nullptr);
    fuzz_support::load_suffix_text(
        f.module, "// suffixes\ncom\nuk\nco.uk\n*.ck\n!www.ck\nco.za\nin-addr.arpa\nnet\n");
    f.classes = quon_domain_classes_create();
    f.plain = quon_domain_classes_create();
    for (const char *domain : {"b.com", "shop.", "example.co.uk", "a.b.ck", "xn--p1ai.net"}) {
        check(quon_domain_classes_add(f.module, f.classes, 1, domain) == 1);
        check(quon_domain_classes_add(nullptr, f.plain, 2, domain) == 1);
    }
    return f;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const fixture f = make_fixture();

    // The decoder reads only the given bytes and never writes past its size.
    const size_t out_size = size > 0 ? data[0] : 0;
    char *out = static_cast<char *>(std::malloc(out_size + 1));
    const int unpacked = quon_unpack_short_string(data, size, out, out_size);
    check(unpacked >= -1 && unpacked <= static_cast<int>(out_size) + 1);
    std::free(out);

    // Everything else takes the bytes as a host name (up to a NUL).
    const std::string name(reinterpret_cast<const char *>(data), size);
    uint8_t key[256];
    const int key_length = quon_encode_domain_key(f.module, name.c_str(), key, sizeof key);
    check(key_length >= 0 && key_length <= static_cast<int>(sizeof key));
    uint8_t again[256];
    check(quon_encode_domain_key(f.module, name.c_str(), again, sizeof again) == key_length);
    check(std::memcmp(key, again, static_cast<size_t>(key_length)) == 0);

    uint64_t id = 0;
    quon_domain_classes_lookup(f.module, f.classes, &id, name.c_str());
    check(id == 0 || id == 1);
    quon_domain_classes_lookup(nullptr, f.plain, &id, name.c_str());
    check(id == 0 || id == 2);

    // Packing what was read and unpacking it gives it back.
    const size_t text_length = std::strlen(name.c_str());
    if (text_length > 0 && text_length <= 200) {
        uint8_t packed[512];
        const int packed_length = quon_pack_short_string(name.c_str(), 0, packed, sizeof packed);
        check(packed_length > 0);
        char back[256];
        check(quon_unpack_short_string(packed, static_cast<size_t>(packed_length), back,
                                       sizeof back) == static_cast<int>(text_length));
        check(std::memcmp(back, name.c_str(), text_length) == 0);
    }
    const char *registrable = quon_registrable_domain(f.module, name.c_str());
    check(registrable != nullptr);
    return 0;
}
