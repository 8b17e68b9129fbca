#include "quon/core/quon.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>

namespace {

TEST(HttpMethods, NamesParseBackToTheirIds) {
    for (uint32_t id = 1; id <= 19; ++id) {
        const std::string name = quon_http_method_name(id);
        EXPECT_EQ(quon_parse_http_method(name.c_str(), static_cast<uint16_t>(name.size())), id)
            << name;
    }
    EXPECT_STREQ(quon_http_method_name(0), "Unknown HTTP method");
    EXPECT_STREQ(quon_http_method_name(20), "Unknown HTTP method");
    EXPECT_STREQ(quon_http_method_name(0xFFFFFFFF), "Unknown HTTP method");
    EXPECT_STREQ(quon_http_method_name(12), "RPC_OUT_DATA");
}

TEST(HttpMethods, ParseLooksNoFurtherThanNeeded) {
    struct row {
        const char *text;
        uint16_t length;
        uint32_t id;
    };
    const row rows[] = {
        {"GET", 3, 2},          {"GE", 2, 0},           {"GARBAGE", 7, 2},
        {"CONNECT", 7, 9},      {"COPY", 4, 15},        {"CAKE", 4, 15},
        {"COPYING", 7, 9},      {"PROP", 4, 0},         {"PROPFIND", 8, 18},
        {"PROPPATCH", 9, 19},   {"PROPX", 5, 0},        {"PUT", 3, 6},
        {"PATCH", 5, 4},        {"POST", 4, 5},         {"PXY", 3, 0},
        {"MOVE", 4, 14},        {"MKCOL", 5, 13},       {"MAX", 3, 13},
        {"RPC_OUT_DAT", 11, 0}, {"RPC_IN_DATA", 11, 11}, {"RPC_CONNECT", 11, 10},
        {"RPC_OUT_DATA", 12, 12}, {"RPC", 3, 0},        {"get", 3, 0},
        {"XYZ", 3, 0},          {"DELETE /x", 9, 7},
        // Only `length` characters count, even when the text runs on.
        {"PROPFIND", 4, 0},     {"RPC_CONNECT", 10, 0}, {"COPYRIGHT", 4, 15},
    };
    for (const row &r : rows)
        EXPECT_EQ(quon_parse_http_method(r.text, r.length), r.id) << r.text << "/" << r.length;
    EXPECT_EQ(quon_parse_http_method(nullptr, 10), 0u);
}

TEST(MultimediaTypes, TextOfTheFlags) {
    struct row {
        uint8_t flags;
        const char *text;
    };
    const row rows[] = {
        {0, "Unknown"},
        {1, "Audio"},
        {2, "Video"},
        {4, "Screen Sharing"},
        {5, "Audio, Screen Sharing"},
        {6, "Video, Screen Sharing"},
        {7, "Audio, Video, Screen Sharing"},
        {8, ""},
        {0xFB, "Audio, Video"},
    };
    for (const row &r : rows) {
        char buf[64];
        std::memset(buf, '#', sizeof buf);
        const char *text = quon_multimedia_types_text(buf, sizeof buf, r.flags);
        ASSERT_EQ(text, buf) << int(r.flags);
        EXPECT_STREQ(text, r.text) << int(r.flags);
    }
}

TEST(MultimediaTypes, NullWhenTheTextDoesNotFit) {
    char buf[64];
    EXPECT_EQ(quon_multimedia_types_text(nullptr, 64, 1), nullptr);
    EXPECT_EQ(quon_multimedia_types_text(buf, 0, 1), nullptr);
    EXPECT_EQ(quon_multimedia_types_text(buf, 1, 1), nullptr);
    // "Audio, Video" is 12 characters: 14 bytes hold it with room to spare,
    // 13 would be full to the last byte and might have been cut.
    EXPECT_STREQ(quon_multimedia_types_text(buf, 14, 3), "Audio, Video");
    EXPECT_EQ(quon_multimedia_types_text(buf, 13, 3), nullptr);
    EXPECT_EQ(quon_multimedia_types_text(buf, 8, 3), nullptr);
    EXPECT_EQ(quon_multimedia_types_text(buf, 6, 0), nullptr);
    EXPECT_STREQ(quon_multimedia_types_text(buf, 9, 0), "Unknown");
}

TEST(RtpPayloadTypes, Names) {
    struct row {
        uint32_t type;
        uint32_t evs_mode;
        const char *name;
    };
    const row rows[] = {
        {0, 0, "ITU-T G.711 PCMU"},
        {8, 0, "ITU-T G.711 PCMA"},
        {0x108, 0, "ITU-T G.711 PCMA"}, // only the low 8 bits count
        {7, 0, "Unknown"},
        {34, 0, "ITU-T H.263"},
        {35, 0, "Unknown"},
        {98, 0, "AMR-WB"},
        {118, 0, "AMR"},
        {200, 0, "Unknown"},
        {255, 0, "Unknown"},
        {126, 20, "EVS 13.2"},
        {127, 48, "EVS Primary SID 2.4"},
        {126, 0, "AMR-WB IO 6.6 kbps"},
        {126, 9, "AMR-WB IO 2.0 kbps SID"},
        {126, 41, "SWB 128 kbps"},
        {127, 184, "EVS AMR-WB IO 8.85"},
        {127, 2560, "EVS Primary 128.0"},
        {127, 2561, "EVS 13.2"},
        {0x17E, 37, "SWB 32 kbps"},
    };
    for (const row &r : rows)
        EXPECT_STREQ(quon_rtp_payload_type_name(r.type, r.evs_mode), r.name)
            << r.type << "/" << r.evs_mode;
}

TEST(IkeTransforms, Names) {
    EXPECT_STREQ(quon_ike_integrity_name(0), "NONE");
    EXPECT_STREQ(quon_ike_encryption_name(0), "UNKNOWN");
    EXPECT_STREQ(quon_ike_prf_name(0), "UNKNOWN");
    EXPECT_STREQ(quon_ike_dh_group_name(0), "NONE");

    EXPECT_STREQ(quon_ike_encryption_name(20), "AES_GCM_16");
    EXPECT_STREQ(quon_ike_encryption_name(28), "CHACHA20_POLY1305");
    EXPECT_STREQ(quon_ike_encryption_name(10), "UNKNOWN");
    EXPECT_STREQ(quon_ike_encryption_name(-1), "UNKNOWN");
    EXPECT_STREQ(quon_ike_prf_name(4), "AES128_XCBC");
    EXPECT_STREQ(quon_ike_prf_name(9), "UNKNOWN");
    EXPECT_STREQ(quon_ike_integrity_name(14), "HMAC_SHA2_512_256");
    EXPECT_STREQ(quon_ike_integrity_name(15), "UNKNOWN");
    EXPECT_STREQ(quon_ike_dh_group_name(19), "ECP_256");
    EXPECT_STREQ(quon_ike_dh_group_name(27), "UNKNOWN");
    EXPECT_STREQ(quon_ike_dh_group_name(32), "CURVE448");
    EXPECT_STREQ(quon_ike_dh_group_name(-32768), "UNKNOWN");
}

// ---- Against tshark's value tables ----

// field -> code -> text, from `tshark -G values`; empty when tshark is absent.
std::map<std::string, std::map<long, std::string>> tshark_values() {
    std::map<std::string, std::map<long, std::string>> values;
    FILE *pipe = popen("tshark -G values 2>/dev/null", "r");
    if (pipe == nullptr)
        return values;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text(line);
        if (!text.starts_with("V\trohc.rtp.pt\t") && !text.starts_with("V\tisakmp.tf.id."))
            continue;
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        std::istringstream fields(text);
        std::string kind, field, code, name;
        std::getline(fields, kind, '\t');
        std::getline(fields, field, '\t');
        std::getline(fields, code, '\t');
        std::getline(fields, name);
        values[field][std::stol(code)] = name;
    }
    pclose(pipe);
    return values;
}

TEST(CodeNamesAgainstTshark, RtpStaticPayloadTypes) {
    const auto values = tshark_values();
    if (!values.count("rohc.rtp.pt"))
        GTEST_SKIP() << "tshark not available";
    int compared = 0;
    for (const auto &[code, name] : values.at("rohc.rtp.pt")) {
        const std::string ours = quon_rtp_payload_type_name(static_cast<uint32_t>(code), 0);
        if (code == 98 || code == 118 || code == 126 || code == 127)
            continue; // dynamic types with the codec that usually holds them
        if (code == 7) {
            EXPECT_EQ(ours, "Unknown"); // deliberately unnamed
            continue;
        }
        if (name == "Unassigned" || name.starts_with("Reserved") ||
            name.starts_with("DynamicRTP-Type-")) {
            EXPECT_EQ(ours, "Unknown") << code;
            continue;
        }
        EXPECT_EQ(ours, name) << code;
        ++compared;
    }
    EXPECT_EQ(compared, 26);
}

// tshark prefixes IKEv2 transform names (ENCR_, PRF_, AUTH_) and mixes '-'
// and '_'; after that they must agree except where the names differ on
// purpose.
std::string normalize_ike(std::string name, const std::string &prefix) {
    if (name.starts_with(prefix + "_") || name.starts_with(prefix + "-"))
        name.erase(0, prefix.size() + 1);
    for (char &c : name)
        if (c == '-')
            c = '_';
    return name;
}

TEST(CodeNamesAgainstTshark, IkeTransformIds) {
    const auto values = tshark_values();
    if (!values.count("isakmp.tf.id.encr"))
        GTEST_SKIP() << "tshark not available";
    struct family {
        const char *field;
        const char *prefix;
        const char *(*ours)(int16_t);
        std::map<long, std::string> differing; // code -> our own name
        int expected_matches;
    };
    const family families[] = {
        {"isakmp.tf.id.encr", "ENCR", quon_ike_encryption_name,
         {{18, "AES_GCM_8"}, {19, "AES_GCM_12"}, {20, "AES_GCM_16"}}, 17},
        {"isakmp.tf.id.prf", "PRF", quon_ike_prf_name,
         {{4, "AES128_XCBC"}, {8, "AES128_CMAC"}}, 6},
        {"isakmp.tf.id.integ", "AUTH", quon_ike_integrity_name, {}, 15},
    };
    for (const family &f : families) {
        int matches = 0;
        for (const auto &[code, name] : values.at(f.field)) {
            const std::string ours = f.ours(static_cast<int16_t>(code));
            if (f.differing.count(code)) {
                EXPECT_EQ(ours, f.differing.at(code)) << f.field << " " << code;
                continue;
            }
            if (ours == "UNKNOWN")
                continue; // ids the engine does not name
            EXPECT_EQ(ours, normalize_ike(name, f.prefix)) << f.field << " " << code;
            ++matches;
        }
        EXPECT_EQ(matches, f.expected_matches) << f.field;
    }
}

} // namespace
