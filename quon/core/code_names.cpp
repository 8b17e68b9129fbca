// Names of codes that dissectors keep as numbers: HTTP request methods (both
// ways), the media kinds of real-time flows, RTP payload types with the EVS
// codec modes, and IKEv2 transform ids. Constant tables only.

#include "quon/core/quon.h"

#include <array>
#include <cstring>
#include <string_view>

namespace {

struct code_name {
    uint32_t code;
    const char *name;
};

template <std::size_t N>
const char *find_name(const std::array<code_name, N> &table, uint32_t code, const char *otherwise) {
    for (const code_name &entry : table)
        if (entry.code == code)
            return entry.name;
    return otherwise;
}

// ---- HTTP methods ----

// Indexed by method id; id 0 is the text for every id without a name.
constexpr std::array<const char *, 20> http_method_names = {
    "Unknown HTTP method",
    "OPTIONS", "GET", "HEAD", "PATCH", "POST", "PUT", "DELETE", "TRACE", "CONNECT",
    "RPC_CONNECT", "RPC_IN_DATA", "RPC_OUT_DATA",
    "MKCOL", "MOVE", "COPY", "LOCK", "UNLOCK", "PROPFIND", "PROPPATCH",
};

// ---- RTP payload types ----

// Static payload types; 126 and 127 carry EVS and are named by its mode.
constexpr std::array<code_name, 28> rtp_payload_types = {{
    {0, "ITU-T G.711 PCMU"},
    {1, "USA Federal Standard FS-1016"},
    {2, "ITU-T G.721"},
    {3, "GSM 06.10"},
    {4, "ITU-T G.723"},
    {5, "DVI4 8000 samples/s"},
    {6, "DVI4 16000 samples/s"},
    {8, "ITU-T G.711 PCMA"},
    {9, "ITU-T G.722"},
    {10, "16-bit uncompressed audio, stereo"},
    {11, "16-bit uncompressed audio, monaural"},
    {12, "Qualcomm Code Excited Linear Predictive coding"},
    {13, "Comfort noise"},
    {14, "MPEG-I/II Audio"},
    {15, "ITU-T G.728"},
    {16, "DVI4 11025 samples/s"},
    {17, "DVI4 22050 samples/s"},
    {18, "ITU-T G.729"},
    {19, "Comfort noise (old)"},
    {25, "Sun CellB video encoding"},
    {26, "JPEG-compressed video"},
    {28, "'nv' program"},
    {31, "ITU-T H.261"},
    {32, "MPEG-I/II Video"},
    {33, "MPEG-II transport streams"},
    {34, "ITU-T H.263"},
    {98, "AMR-WB"},
    {118, "AMR"},
}};

// EVS modes as the RTP dissector codes them. Codes below 48 are mode numbers
// (AMR-WB interoperable 0-9, super-wideband 33-41); from 48 on a code is the
// size in bits of one 20 ms frame, which identifies the bit rate.
constexpr std::array<code_name, 40> evs_modes = {{
    {0, "AMR-WB IO 6.6 kbps"},
    {1, "AMR-WB IO 8.85 kbps"},
    {2, "AMR-WB IO 12.65 kbps"},
    {3, "AMR-WB IO 14.25 kbps"},
    {4, "AMR-WB IO 15.85 kbps"},
    {5, "AMR-WB IO 18.25 kbps"},
    {6, "AMR-WB IO 19.85 kbps"},
    {7, "AMR-WB IO 23.05 kbps"},
    {8, "AMR-WB IO 23.85 kbps"},
    {9, "AMR-WB IO 2.0 kbps SID"},
    {33, "SWB 9.6 kbps"},
    {34, "SWB 13.2 kbps"},
    {35, "SWB 16.4 kbps"},
    {36, "SWB 24.4 kbps"},
    {37, "SWB 32 kbps"},
    {38, "SWB 48 kbps"},
    {39, "SWB 64 kbps"},
    {40, "SWB 96 kbps"},
    {41, "SWB 128 kbps"},
    {48, "EVS Primary SID 2.4"},
    {136, "EVS AMR-WB IO 6.6"},
    {144, "EVS Primary 7.2"},
    {160, "EVS Primary 8.0"},
    {184, "EVS AMR-WB IO 8.85"},
    {192, "EVS Primary 9.6"},
    {256, "EVS AMR-WB IO 12.65"},
    {264, "EVS Primary 13.2"},
    {288, "EVS AMR-WB IO 14.25"},
    {320, "EVS AMR-WB IO 15.85"},
    {328, "EVS Primary 16.4"},
    {368, "EVS AMR-WB IO 18.25"},
    {400, "EVS AMR-WB IO 19.85"},
    {464, "EVS AMR-WB IO 23.05"},
    {480, "EVS AMR-WB IO 23.85"},
    {488, "EVS Primary 24.4"},
    {640, "EVS Primary 32.0"},
    {960, "EVS Primary 48.0"},
    {1280, "EVS Primary 64.0"},
    {1920, "EVS Primary 96.0"},
    {2560, "EVS Primary 128.0"},
}};

// ---- IKEv2 transform ids ----

constexpr std::array<code_name, 20> ike_encryption = {{
    {1, "DES_IV64"},      {2, "DES"},         {3, "3DES"},         {4, "RC5"},
    {5, "IDEA"},          {6, "CAST"},        {7, "BLOWFISH"},     {8, "3IDEA"},
    {9, "DES_IV32"},      {11, "NULL"},       {12, "AES_CBC"},     {13, "AES_CTR"},
    {14, "AES_CCM_8"},    {15, "AES_CCM_12"}, {16, "AES_CCM_16"},  {18, "AES_GCM_8"},
    {19, "AES_GCM_12"},   {20, "AES_GCM_16"}, {23, "CAMELLIA_CBC"}, {28, "CHACHA20_POLY1305"},
}};

constexpr std::array<code_name, 8> ike_prf = {{
    {1, "HMAC_MD5"},      {2, "HMAC_SHA1"},     {3, "HMAC_TIGER"},    {4, "AES128_XCBC"},
    {5, "HMAC_SHA2_256"}, {6, "HMAC_SHA2_384"}, {7, "HMAC_SHA2_512"}, {8, "AES128_CMAC"},
}};

constexpr std::array<code_name, 15> ike_integrity = {{
    {0, "NONE"},
    {1, "HMAC_MD5_96"},
    {2, "HMAC_SHA1_96"},
    {3, "DES_MAC"},
    {4, "KPDK_MD5"},
    {5, "AES_XCBC_96"},
    {6, "HMAC_MD5_128"},
    {7, "HMAC_SHA1_160"},
    {8, "AES_CMAC_96"},
    {9, "AES_128_GMAC"},
    {10, "AES_192_GMAC"},
    {11, "AES_256_GMAC"},
    {12, "HMAC_SHA2_256_128"},
    {13, "HMAC_SHA2_384_192"},
    {14, "HMAC_SHA2_512_256"},
}};

constexpr std::array<code_name, 22> ike_dh_groups = {{
    {0, "NONE"},           {1, "MODP_768"},       {2, "MODP_1024"},      {5, "MODP_1536"},
    {14, "MODP_2048"},     {15, "MODP_3072"},     {16, "MODP_4096"},     {17, "MODP_6144"},
    {18, "MODP_8192"},     {19, "ECP_256"},       {20, "ECP_384"},       {21, "ECP_521"},
    {22, "MODP_1024_160"}, {23, "MODP_2048_224"}, {24, "MODP_2048_256"}, {25, "ECP_192"},
    {26, "ECP_224"},       {28, "BRAINPOOL_P256"}, {29, "BRAINPOOL_P384"}, {30, "BRAINPOOL_P512"},
    {31, "CURVE25519"},    {32, "CURVE448"},
}};

constexpr const char *ike_unknown = "UNKNOWN";

// IKE ids arrive as signed 16-bit values; negative ones name nothing.
const char *ike_name_of(const auto &table, int16_t id) {
    if (id < 0)
        return ike_unknown;
    return find_name(table, static_cast<uint32_t>(id), ike_unknown);
}

} // namespace

extern "C" {

const char *quon_http_method_name(uint32_t method) {
    if (method >= http_method_names.size())
        return http_method_names[0];
    return http_method_names[method];
}

uint32_t quon_parse_http_method(const char *text, uint16_t length) {
    if (text == nullptr || length <= 2)
        return QUON_HTTP_METHOD_UNKNOWN;
    const std::string_view method(text, length);
    // The first character decides, and a second one or a prefix where two
    // known methods share the first: nothing further is checked.
    switch (method[0]) {
    case 'O': return QUON_HTTP_METHOD_OPTIONS;
    case 'G': return QUON_HTTP_METHOD_GET;
    case 'H': return QUON_HTTP_METHOD_HEAD;
    case 'D': return QUON_HTTP_METHOD_DELETE;
    case 'T': return QUON_HTTP_METHOD_TRACE;
    case 'L': return QUON_HTTP_METHOD_LOCK;
    case 'U': return QUON_HTTP_METHOD_UNLOCK;
    case 'C': return method.size() == 4 ? QUON_HTTP_METHOD_COPY : QUON_HTTP_METHOD_CONNECT;
    case 'M': return method[1] == 'O' ? QUON_HTTP_METHOD_MOVE : QUON_HTTP_METHOD_MKCOL;
    case 'P':
        switch (method[1]) {
        case 'R':
            if (method.starts_with("PROPF"))
                return QUON_HTTP_METHOD_PROPFIND;
            if (method.starts_with("PROPP"))
                return QUON_HTTP_METHOD_PROPPATCH;
            return QUON_HTTP_METHOD_UNKNOWN;
        case 'U': return QUON_HTTP_METHOD_PUT;
        case 'A': return QUON_HTTP_METHOD_PATCH;
        case 'O': return QUON_HTTP_METHOD_POST;
        default: return QUON_HTTP_METHOD_UNKNOWN;
        }
    case 'R':
        if (method.starts_with("RPC_CONNECT"))
            return QUON_HTTP_METHOD_RPC_CONNECT;
        if (method.starts_with("RPC_IN_DATA"))
            return QUON_HTTP_METHOD_RPC_IN_DATA;
        if (method.starts_with("RPC_OUT_DATA"))
            return QUON_HTTP_METHOD_RPC_OUT_DATA;
        return QUON_HTTP_METHOD_UNKNOWN;
    default:
        return QUON_HTTP_METHOD_UNKNOWN;
    }
}

char *quon_multimedia_types_text(char *buf, size_t size, uint8_t flags) {
    if (buf == nullptr || size <= 1)
        return nullptr;
    std::memset(buf, 0, size);
    if (flags == 0) {
        // "Unknown" must fit whole, like every other text here.
        const int written = quon_bounded_format(buf, size, "%s", "Unknown");
        return written > 0 && static_cast<size_t>(written) < size - 1 ? buf : nullptr;
    }
    static constexpr struct {
        uint8_t bit;
        const char *name;
    } pieces[] = {
        {QUON_MEDIA_AUDIO, "Audio"},
        {QUON_MEDIA_VIDEO, "Video"},
        {QUON_MEDIA_SCREEN_SHARING, "Screen Sharing"},
    };
    size_t used = 0;
    for (const auto &piece : pieces) {
        if ((flags & piece.bit) == 0)
            continue;
        const int written = quon_bounded_format(buf + used, size - used, "%s%s",
                                                used == 0 ? "" : ", ", piece.name);
        if (written <= 0)
            return nullptr;
        used += static_cast<size_t>(written);
        // A text that fills the buffer may have been cut.
        if (used >= size - 1)
            return nullptr;
    }
    return buf;
}

const char *quon_rtp_payload_type_name(uint32_t payload_type, uint32_t evs_mode) {
    const uint32_t type = payload_type & 0xFF;
    if (type == 126 || type == 127)
        return find_name(evs_modes, evs_mode, "EVS 13.2");
    return find_name(rtp_payload_types, type, "Unknown");
}

const char *quon_ike_encryption_name(int16_t id) { return ike_name_of(ike_encryption, id); }
const char *quon_ike_prf_name(int16_t id) { return ike_name_of(ike_prf, id); }
const char *quon_ike_integrity_name(int16_t id) { return ike_name_of(ike_integrity, id); }
const char *quon_ike_dh_group_name(int16_t id) { return ike_name_of(ike_dh_groups, id); }

} // extern "C"
