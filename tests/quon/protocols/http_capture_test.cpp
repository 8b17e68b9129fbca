// The HTTP dissector on captures made by curl against Python's http.server
// and a small forward proxy (http_captures/make_captures.sh re-creates
// them): the record of each flow against reviewed expectations, and its
// host, user agent, URL, status, content type and server against tshark's
// fields (of the final response when an interim one came first).

#include "flow_harness.h"
#include "support/paths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using zolt_test::FlowHarness;

// HTTP_CAPTURE_DIR points the tests at freshly made captures.
std::string capture_path(const std::string &name) {
    const char *folder = std::getenv("HTTP_CAPTURE_DIR");
    if (folder && *folder)
        return std::string(folder) + "/" + name + ".pcap";
    return zolt_test::source_dir() + "/quon/protocols/http_captures/" + name + ".pcap";
}

std::string text_or_empty(const char *text) { return text ? text : ""; }

// Every packet of the capture (one TCP connection) through the harness.
void run_capture(FlowHarness &harness, const std::string &name) {
    const auto packets = zolt_test::read_ip_packets(capture_path(name));
    ASSERT_FALSE(packets.empty()) << capture_path(name);
    for (const auto &packet : packets)
        harness.feed(packet.bytes, packet.time_ms);
}

struct CaptureCase {
    const char *name;
    uint16_t app;
    const char *url;
    uint16_t code;
    const char *user_agent;
    const char *detected_os; // nullptr: none
    const char *user;        // nullptr: none
    bool password_seen;
    std::vector<std::pair<uint32_t, std::string>> risks; // risk and a text its note holds
};

const std::string example = "www.example.test";
const char *curl = "curl/7.88.1";

const CaptureCase capture_cases[] = {
    {"get",
     7,
     "www.example.test/index.html",
     200,
     "Mozilla/5.0 (X11; Linux x86_64; rv:109.0) Gecko/20100101 Firefox/115.0",
     "Linux x86_64",
     nullptr,
     false,
     {}},
    {"post_form",
     7,
     "www.example.test/login",
     200,
     curl,
     nullptr,
     "alice",
     true,
     {{QUON_CLEAR_TEXT_CREDENTIALS, "Found password"}}},
    {"basic_auth",
     7,
     "www.example.test/private",
     200,
     curl,
     nullptr,
     "alice",
     true,
     {{QUON_CLEAR_TEXT_CREDENTIALS, "Found credentials in HTTP Auth Line"}}},
    {"sqli_union",
     7,
     "www.example.test/items?id=1%20UNION%20SELECT%20password%20FROM%20users",
     200,
     curl,
     nullptr,
     nullptr,
     false,
     {{QUON_URL_POSSIBLE_SQL_INJECTION,
       "Suspicious URL [www.example.test/items?id=1%20UNION%20SELECT%20password%20FROM%20users]"}}},
    {"sqli_apostrophe",
     7,
     "www.example.test/search?q=O%27Reilly",
     200,
     curl,
     nullptr,
     nullptr,
     false,
     {}},
    {"sqli_phrase",
     7,
     "www.example.test/search?q=apple+pie",
     200,
     curl,
     nullptr,
     nullptr,
     false,
     {}},
    {"odd_spacing",
     7,
     "www.example.test/spaced",
     200,
     "Mozilla/5.0 (Windows NT 10.0; Win64; x64)",
     "Windows 10",
     nullptr,
     false,
     {}},
    {"proxy", 131, "http://www.example.test/via-proxy", 200, curl, nullptr, nullptr, false, {}},
    {"connect", 130, "www.example.test:80", 200, curl, nullptr, nullptr, false, {}},
    {"http10", 7, "www.example.test/old", 200, curl, nullptr, nullptr, false, {}},
    {"exe_download",
     7,
     "www.example.test/tool.exe",
     200,
     curl,
     nullptr,
     nullptr,
     false,
     {{QUON_BINARY_APPLICATION_TRANSFER, "Found mime exe x-msdownload"}}},
    {"elf_download",
     7,
     "www.example.test/tool",
     200,
     curl,
     nullptr,
     nullptr,
     false,
     {{QUON_BINARY_DATA_TRANSFER, "Found binary mime octet-stream"},
      {QUON_BINARY_APPLICATION_TRANSFER, "Found Linux Exe"}}},
    // "Expect: 100-continue": the 100 is not the answer, the 201 is.
    {"continue_upload", 7, "www.example.test:8080/upload", 201, curl, nullptr, nullptr, false, {}},
    // Status line, two header lines, then the rest of the block: each
    // segment ends right after a CR LF.
    {"pieces",
     7,
     "www.example.test:8080/pieces",
     200,
     curl,
     nullptr,
     nullptr,
     false,
     {{QUON_HTTP_OBSOLETE_SERVER, "Obsolete nginx server 1.18.0"},
      {QUON_BINARY_APPLICATION_TRANSFER, "Found mime exe x-msdownload"}}},
    // Script in a query value: the script risk with the URL, and no SQL test.
    {"xss_script",
     7,
     "www.example.test/search?q=%3Cscript%3Ealert(1)%3C%2Fscript%3E",
     200,
     curl,
     nullptr,
     nullptr,
     false,
     {{QUON_URL_POSSIBLE_XSS,
       "Suspicious URL [www.example.test/search?q=%3Cscript%3Ealert(1)%3C%2Fscript%3E]"}}},
    {"xss_attribute",
     7,
     "www.example.test/search?lang=en&q=x%22+onmouseover%3Dx",
     200,
     curl,
     nullptr,
     nullptr,
     false,
     {{QUON_URL_POSSIBLE_XSS,
       "Suspicious URL [www.example.test/search?lang=en&q=x%22+onmouseover%3Dx]"}}},
    // A path token of random letters and digits looks generated; a content
    // hash (hex digits only) does not.
    {"url_random_token",
     7,
     "www.example.test/dl/Zx8qPw3LmN7vRt2K.bin",
     200,
     curl,
     nullptr,
     nullptr,
     false,
     {{QUON_SUSPICIOUS_DGA_DOMAIN,
       "Possible DGA pattern in URL path [www.example.test/dl/Zx8qPw3LmN7vRt2K.bin]"}}},
    {"url_object_hash",
     7,
     "www.example.test/objects/3f2a9c0d1e4b5a6978c0d1e2f3a4b5c6d7e8f901",
     200,
     curl,
     nullptr,
     nullptr,
     false,
     {}},
    // Methods of the registry and of UPnP eventing; the origin answers 501.
    {"method_subscribe",
     7,
     "www.example.test/upnp/event/cm",
     501,
     curl,
     nullptr,
     nullptr,
     false,
     {{QUON_ERROR_CODE_DETECTED, "501"}}},
    {"method_unsubscribe",
     7,
     "www.example.test/upnp/event/cm",
     501,
     curl,
     nullptr,
     nullptr,
     false,
     {{QUON_ERROR_CODE_DETECTED, "501"}}},
    {"method_notify",
     7,
     "www.example.test/event",
     501,
     curl,
     nullptr,
     nullptr,
     false,
     {{QUON_ERROR_CODE_DETECTED, "501"}}},
    {"method_trace",
     7,
     "www.example.test/trace",
     501,
     curl,
     nullptr,
     nullptr,
     false,
     {{QUON_ERROR_CODE_DETECTED, "501"}}},
    {"method_query",
     7,
     "www.example.test/contacts",
     501,
     curl,
     nullptr,
     nullptr,
     false,
     {{QUON_ERROR_CODE_DETECTED, "501"}}},
    {"method_mkcalendar",
     7,
     "www.example.test/calendars/alice/work/",
     501,
     curl,
     nullptr,
     nullptr,
     false,
     {{QUON_ERROR_CODE_DETECTED, "501"}}},
};

// Every risk the HTTP dissector raises.
constexpr uint64_t web_risks = [] {
    uint64_t mask = 0;
    for (uint32_t risk :
         {QUON_BINARY_APPLICATION_TRANSFER, QUON_BINARY_DATA_TRANSFER, QUON_HTTP_SUSPICIOUS_CONTENT,
          QUON_POSSIBLE_EXPLOIT, QUON_HTTP_SUSPICIOUS_USER_AGENT, QUON_HTTP_CRAWLER_BOT,
          QUON_NUMERIC_IP_HOST, QUON_URL_POSSIBLE_RCE_INJECTION, QUON_HTTP_OBSOLETE_SERVER,
          QUON_CLEAR_TEXT_CREDENTIALS, QUON_INVALID_CHARACTERS, QUON_HTTP_SUSPICIOUS_HEADER,
          QUON_ERROR_CODE_DETECTED, QUON_UNRESOLVED_HOSTNAME, QUON_SLOW_DOS,
          QUON_URL_POSSIBLE_XSS, QUON_URL_POSSIBLE_SQL_INJECTION, QUON_SUSPICIOUS_DGA_DOMAIN})
        mask |= uint64_t{1} << risk;
    return mask;
}();

class HttpCapture : public testing::TestWithParam<CaptureCase> {};

TEST_P(HttpCapture, FillsTheRecord) {
    const CaptureCase &c = GetParam();
    FlowHarness h;
    run_capture(h, c.name);
    const quon_http_metadata &http = h.http();
    EXPECT_EQ(h.flow()->app_protocol, c.app);
    EXPECT_EQ(text_or_empty(http.url), c.url);
    EXPECT_EQ(http.response_code, c.code);
    EXPECT_EQ(text_or_empty(h.flow()->host_name), example);
    EXPECT_EQ(text_or_empty(http.user_agent), c.user_agent);
    EXPECT_EQ(text_or_empty(http.detected_os), text_or_empty(c.detected_os));
    EXPECT_EQ(text_or_empty(http.user), text_or_empty(c.user));
    EXPECT_EQ(http.password_seen != 0, c.password_seen);
    uint64_t expected_risks = 0;
    for (const auto &[risk, note] : c.risks) {
        expected_risks |= uint64_t{1} << risk;
        EXPECT_NE(zolt_test::risk_note(h.flow(), risk).find(note), std::string::npos)
            << "risk " << risk << ": " << zolt_test::risk_note(h.flow(), risk);
    }
    // Only the web risks: the engine's own checks (entropy, ports) judge the
    // flow by other rules.
    EXPECT_EQ(h.flow()->risk & web_risks, expected_risks);
    // The exchange completed: no callback left.
    EXPECT_EQ(h.flow()->extra_dissection, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Captures, HttpCapture, testing::ValuesIn(capture_cases),
                         [](const auto &row) { return std::string(row.param.name); });

// ---- agreement with tshark ------------------------------------------------------

struct TsharkHttp {
    std::string host, user_agent, method, uri; // of the first request
    std::string code, content_type, server;    // of the first final response
};

std::string trim(std::string text) {
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    while (!text.empty() && text.front() == ' ')
        text.erase(0, 1);
    return text;
}

std::optional<TsharkHttp> tshark_fields(const std::string &path) {
    const std::string command =
        "tshark -r '" + path +
        "' -Y http -T fields -E separator=/t -e http.request -e http.host -e http.user_agent "
        "-e http.request.method -e http.request.uri -e http.response.code "
        "-e http.content_type -e http.server 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        return std::nullopt;
    TsharkHttp result;
    bool have_request = false, have_response = false;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe.get())) {
        std::vector<std::string> fields;
        std::stringstream stream(std::string(line).substr(0, std::strcspn(line, "\n")));
        for (std::string field; std::getline(stream, field, '\t');)
            fields.push_back(field);
        fields.resize(8);
        // http.request shows empty for some methods (SUBSCRIBE): the method
        // marks the request too.
        if ((!fields[0].empty() || !fields[3].empty()) && !have_request) {
            result.host = fields[1];
            result.user_agent = fields[2];
            result.method = fields[3];
            result.uri = fields[4];
            have_request = true;
        } else if (!fields[5].empty() && !have_response) {
            // Interim answers (1xx but 101) precede the response.
            const int code = std::atoi(fields[5].c_str());
            if (code >= 100 && code <= 199 && code != 101)
                continue;
            result.code = fields[5];
            result.content_type = fields[6];
            result.server = fields[7];
            have_response = true;
        }
    }
    if (!have_request || !have_response)
        return std::nullopt;
    return result;
}

TEST_P(HttpCapture, AgreesWithTshark) {
    if (std::system("command -v tshark >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no tshark";
    const CaptureCase &c = GetParam();
    // tshark's HTTP dissector does not take these registered methods for a
    // request.
    if (std::string(c.name) == "method_query" || std::string(c.name) == "method_mkcalendar")
        GTEST_SKIP() << "tshark does not read " << c.name << " as a request";
    const auto fields = tshark_fields(capture_path(c.name));
    ASSERT_TRUE(fields) << c.name;
    FlowHarness h;
    run_capture(h, c.name);
    const quon_http_metadata &http = h.http();

    // Host: ours is cut at the port.
    EXPECT_EQ(text_or_empty(http.host), fields->host.substr(0, fields->host.find(':')));
    // The line split trims the blanks around a value.
    EXPECT_EQ(text_or_empty(http.user_agent), trim(fields->user_agent));
    const bool absolute = fields->method == "CONNECT" || fields->uri.starts_with("http://");
    EXPECT_EQ(text_or_empty(http.url), absolute ? fields->uri : fields->host + fields->uri);
    EXPECT_EQ(std::to_string(http.response_code), fields->code);
    // Parameters after ';' are not kept.
    EXPECT_EQ(text_or_empty(http.response_content_type),
              fields->content_type.substr(0, fields->content_type.find(';')));
    EXPECT_EQ(text_or_empty(http.server), trim(fields->server));
}

} // namespace
