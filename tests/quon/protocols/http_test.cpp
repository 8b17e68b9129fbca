// The HTTP dissector on crafted exchanges: request recognition, the URL and
// protocol of a request line, the web risks with their notes, the fields of
// the HTTP record, the exchange stages, credentials and the JSON block.

#include "quon/protocols/dissectors.h"
#include "quon/protocols/http.h"

#include "flow_harness.h"
#include "quon/core/knobs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>


namespace {

using namespace std::string_literals;
using zolt_test::FlowHarness;
using zolt_test::has_risk;
using zolt_test::risk_note;
using zolt_test::Side;

std::string text_or_empty(const char *text) { return text ? text : ""; }

// ---- request recognition ------------------------------------------------

struct RequestCase {
    const char *name;
    std::string payload;
    size_t target_offset; // 0: not a request
};

const RequestCase request_cases[] = {
    {"get", "GET / HTTP/1.1\r\n", 4},
    {"mixed_case_method", "Get / HTTP/1.1\r\n", 4},
    {"lower_case_first_letter", "get / HTTP/1.1\r\n", 0},
    {"several_blanks", "POST    /x HTTP/1.1\r\n", 8},
    {"method_alone", "GET ", 0},
    {"method_and_blanks_only", "GET    ", 0},
    {"rtsp_target", "OPTIONS rtsp://cam/stream RTSP/1.0\r\n", 0},
    {"rtsp_target_upper_case", "DESCRIBE RTSP://cam/ RTSP/1.0\r\n", 0},
    {"short_prefix_of_rtsp", "GET rts", 0},
    {"short_not_rtsp", "GET /a", 4},
    {"rpc_method", "RPC_IN_DATA /rpc/rpcproxy.dll HTTP/1.1\r\n", 12},
    {"report_method", "REPORT /cal HTTP/1.1\r\n", 7},
    {"unknown_method", "FETCH / HTTP/1.1\r\n", 0},
    {"trace", "TRACE / HTTP/1.1\r\n", 6},
    {"upnp_subscribe", "SUBSCRIBE /upnp/event HTTP/1.1\r\n", 10},
    {"upnp_unsubscribe", "UNSUBSCRIBE /upnp/event HTTP/1.1\r\n", 12},
    {"upnp_notify", "NOTIFY /event HTTP/1.1\r\n", 7},
    {"query", "QUERY /contacts HTTP/1.1\r\n", 6},
    {"registry_longest", "UPDATEREDIRECTREF /r HTTP/1.1\r\n", 18},
    {"registry_hyphen", "VERSION-CONTROL /f HTTP/1.1\r\n", 16},
    {"first_letter_outside_table", "EXTRA / HTTP/1.1\r\n", 0},
    {"http2_preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", 0},
    {"prefix_of_a_method", "NOTIF / HTTP/1.1\r\n", 0},
    {"method_without_blank", "GET/ HTTP/1.1\r\n", 0},
    {"empty", "", 0},
    {"binary", std::string("\x16\x03\x01\x02\x00", 5), 0},
};

class HttpRequestOffset : public testing::TestWithParam<RequestCase> {};

TEST_P(HttpRequestOffset, FindsTheTarget) {
    const RequestCase &c = GetParam();
    EXPECT_EQ(quon_http_request_offset(reinterpret_cast<const uint8_t *>(c.payload.data()),
                                       c.payload.size()),
              c.target_offset);
}

INSTANTIATE_TEST_SUITE_P(Table, HttpRequestOffset, testing::ValuesIn(request_cases),
                         [](const auto &row) { return std::string(row.param.name); });

TEST(HttpRequestOffset, BlanksAfterTheMethodAreBounded) {
    // 3000 blanks: the target is looked for 2048 bytes after the method.
    const std::string payload = "GET " + std::string(3000, ' ') + "/x";
    EXPECT_EQ(quon_http_request_offset(reinterpret_cast<const uint8_t *>(payload.data()),
                                       payload.size()),
              4u + 2048u);
}

// ---- request line: protocol, URL, method, version --------------------------

struct RequestLineCase {
    const char *name;
    std::string request;
    uint16_t app;
    std::optional<std::string> url; // nullopt: no URL recorded
    uint32_t method;
    uint8_t version;
};

const RequestLineCase request_line_cases[] = {
    {"origin_form", "GET /index.html HTTP/1.1\r\nHost: example.org\r\n\r\n", QUON_PROTO_HTTP,
     "example.org/index.html", QUON_HTTP_METHOD_GET, 1},
    {"host_with_port", "GET /a HTTP/1.1\r\nHost: example.org:8080\r\n\r\n", QUON_PROTO_HTTP,
     "example.org:8080/a", QUON_HTTP_METHOD_GET, 1},
    {"http_1_0", "HEAD / HTTP/1.0\r\nHost: example.org\r\n\r\n", QUON_PROTO_HTTP, "example.org/",
     QUON_HTTP_METHOD_HEAD, 0},
    {"proxy_form", "GET http://example.org/a?b=1 HTTP/1.1\r\nHost: example.org\r\n\r\n",
     QUON_PROTO_HTTP_PROXY, "http://example.org/a?b=1", QUON_HTTP_METHOD_GET, 1},
    {"connect", "CONNECT example.org:443 HTTP/1.1\r\nHost: example.org:443\r\n\r\n",
     QUON_PROTO_HTTP_CONNECT, "example.org:443", QUON_HTTP_METHOD_CONNECT, 1},
    {"connect_without_version", "CONNECT example.org:443\r\nHost: example.org:443\r\n\r\n",
     QUON_PROTO_HTTP_CONNECT, std::nullopt, QUON_HTTP_METHOD_UNKNOWN, 0},
    {"target_equal_to_host", "OPTIONS * HTTP/1.1\r\nHost: *\r\n\r\n", QUON_PROTO_HTTP, "*",
     QUON_HTTP_METHOD_OPTIONS, 1},
    {"missing_host", "GET /a HTTP/1.1\r\nAccept: */*\r\n\r\n", QUON_PROTO_HTTP, std::nullopt,
     QUON_HTTP_METHOD_GET, 1},
    {"truncated_request_line", "GET /some/long/path HTT", QUON_PROTO_HTTP, std::nullopt,
     QUON_HTTP_METHOD_UNKNOWN, 0},
    {"request_line_without_crlf", "GET /a HTTP/1.1", QUON_PROTO_HTTP, std::nullopt,
     QUON_HTTP_METHOD_UNKNOWN, 0},
    {"webdav_method", "PROPFIND /dav/ HTTP/1.1\r\nHost: files.example\r\n\r\n", 376,
     "files.example/dav/", QUON_HTTP_METHOD_PROPFIND, 1},
    {"rpc_over_http", "RPC_IN_DATA /rpc HTTP/1.1\r\nHost: mail.example\r\n\r\n", 127,
     "mail.example/rpc", QUON_HTTP_METHOD_RPC_IN_DATA, 1},
    {"trace_has_its_id", "TRACE /t HTTP/1.1\r\nHost: example.org\r\n\r\n", QUON_PROTO_HTTP,
     "example.org/t", QUON_HTTP_METHOD_TRACE, 1},
    // Methods without an id of their own do not take another's (UNLOCK,
    // MKCOL: WebDAV) by their first letters.
    {"unsubscribe_is_not_unlock", "UNSUBSCRIBE /e HTTP/1.1\r\nHost: tv.local\r\n\r\n",
     QUON_PROTO_HTTP, "tv.local/e", QUON_HTTP_METHOD_UNKNOWN, 1},
    {"mkcalendar_is_not_mkcol", "MKCALENDAR /c/ HTTP/1.1\r\nHost: cal.example\r\n\r\n",
     QUON_PROTO_HTTP, "cal.example/c/", QUON_HTTP_METHOD_UNKNOWN, 1},
    // Found by fuzzing: the URL's text ends at the NUL, its bytes do not.
    {"nul_byte_in_host", "GET /a HTTP/1.1\r\nHost: a\0b\r\n\r\n"s, QUON_PROTO_HTTP, "a",
     QUON_HTTP_METHOD_GET, 1},
    {"nul_byte_alone_in_host_at_segment_end", "GET / HTTP/1.1\r\nHost: \0"s, QUON_PROTO_HTTP, "",
     QUON_HTTP_METHOD_GET, 1},
};

class HttpRequestLine : public testing::TestWithParam<RequestLineCase> {};

TEST_P(HttpRequestLine, ClassifiesAndBuildsTheUrl) {
    const RequestLineCase &c = GetParam();
    FlowHarness h;
    h.send(Side::client, c.request);
    EXPECT_EQ(h.flow()->app_protocol, c.app);
    EXPECT_EQ(h.flow()->confidence, QUON_CONFIDENCE_DPI);
    if (c.url)
        EXPECT_EQ(text_or_empty(h.http().url), *c.url);
    else
        EXPECT_EQ(h.http().url, nullptr);
    EXPECT_EQ(h.http().method, c.method);
    EXPECT_EQ(h.http().request_version, c.version);
    EXPECT_EQ(h.flow()->extra_dissection, quon_search_http_again);
    EXPECT_EQ(h.flow()->extra_packet_budget, 8);
}

INSTANTIATE_TEST_SUITE_P(Table, HttpRequestLine, testing::ValuesIn(request_line_cases),
                         [](const auto &row) { return std::string(row.param.name); });

TEST(HttpRequest, RtspAndBinaryPayloadsExcludeTheDissector) {
    const struct {
        const char *payload;
        uint16_t app; // what the flow becomes instead
    } cases[] = {{"OPTIONS rtsp://cam/ RTSP/1.0\r\nCSeq: 1\r\n\r\n", QUON_PROTO_RTSP},
                 {"SSH-2.0-OpenSSH_9.2\r\n", QUON_PROTO_SSH},
                 {"HTTP/1", 0}};
    for (const auto &c : cases) {
        FlowHarness h;
        h.send(Side::client, c.payload);
        EXPECT_TRUE(h.excluded(QUON_PROTO_HTTP)) << c.payload;
        EXPECT_EQ(h.flow()->app_protocol, c.app) << c.payload;
    }
}

// ---- risks ------------------------------------------------------------------

struct RiskCase {
    const char *name;
    std::string request;
    std::string response; // empty: none sent
    uint32_t risk;
    std::optional<std::string> note; // nullopt: the risk must not be raised
};

std::string get_with(const std::string &headers) {
    return "GET /index.html HTTP/1.1\r\nHost: example.org\r\n" + headers + "\r\n";
}
const std::string curl_agent = "User-Agent: curl/7.88.1\r\n";
std::string response_with(const std::string &status, const std::string &headers,
                          const std::string &body = "") {
    return "HTTP/1.1 " + status + "\r\n" + headers + "\r\n" + body;
}

const RiskCase risk_cases[] = {
    {"numeric_host", "GET / HTTP/1.1\r\nHost: 10.0.0.2:80\r\n" + curl_agent + "\r\n", "",
     QUON_NUMERIC_IP_HOST, "Found host 10.0.0.2"},
    {"numeric_looking_host_that_is_no_address",
     "GET / HTTP/1.1\r\nHost: 10.0.0.256\r\n" + curl_agent + "\r\n", "", QUON_NUMERIC_IP_HOST,
     std::nullopt},
    {"host_naming_another_address", "GET / HTTP/1.1\r\nHost: 10.9.9.9\r\n" + curl_agent + "\r\n",
     "", QUON_HTTP_SUSPICIOUS_HEADER, "Expected 10.0.0.2, found 10.9.9.9"},
    {"host_naming_the_server", "GET / HTTP/1.1\r\nHost: 10.0.0.2\r\n" + curl_agent + "\r\n", "",
     QUON_HTTP_SUSPICIOUS_HEADER, std::nullopt},
    {"invalid_host", "GET / HTTP/1.1\r\nHost: exa$mple.org\r\n" + curl_agent + "\r\n", "",
     QUON_POSSIBLE_EXPLOIT, "Suspicious hostname [exa$mple.org]: attack ?"},
    {"php_in_url", "GET /x<php>y HTTP/1.1\r\nHost: h\r\n" + curl_agent + "\r\n", "",
     QUON_URL_POSSIBLE_RCE_INJECTION, "PHP code in URL [h/x<php>y]"},
    {"web_shell", "GET /shell?cd+/tmp HTTP/1.1\r\nHost: h\r\n" + curl_agent + "\r\n", "",
     QUON_URL_POSSIBLE_RCE_INJECTION, "Possible WebShell detected [h/shell?cd+/tmp]"},
    {"dot_url", "GET /.env HTTP/1.1\r\nHost: h\r\n" + curl_agent + "\r\n", "",
     QUON_POSSIBLE_EXPLOIT, "URL starting with dot [h/.env]"},
    {"dot_dot_in_url", "GET /a/../b HTTP/1.1\r\nHost: h\r\n" + curl_agent + "\r\n", "",
     QUON_HTTP_SUSPICIOUS_URL, "Suspicious URL [h/a/../b]"},
    {"dots_in_a_name", "GET /a.b/c HTTP/1.1\r\nHost: h\r\n" + curl_agent + "\r\n", "",
     QUON_HTTP_SUSPICIOUS_URL, std::nullopt},
    {"missing_user_agent", get_with(""), "", QUON_HTTP_SUSPICIOUS_USER_AGENT,
     "Empty or missing User-Agent"},
    {"capital_letters_agent", get_with("User-Agent: AbcDefGhijKlmnop\r\n"), "",
     QUON_HTTP_SUSPICIOUS_USER_AGENT, "UA AbcDefGhijKlmnop"},
    {"capital_letters_agent_with_digit", get_with("User-Agent: AbcDefGhijKlmno1\r\n"), "",
     QUON_HTTP_SUSPICIOUS_USER_AGENT, std::nullopt},
    {"few_capitals_agent", get_with("User-Agent: Abcdefghijklmnop\r\n"), "",
     QUON_HTTP_SUSPICIOUS_USER_AGENT, std::nullopt},
    {"php_tag_agent", get_with("User-Agent: <?php system(1)\r\n"), "",
     QUON_HTTP_SUSPICIOUS_USER_AGENT, "UA <?php system(1)"},
    {"dollar_agent", get_with("User-Agent: Mozilla ${x}\r\n"), "",
     QUON_HTTP_SUSPICIOUS_USER_AGENT, "UA Mozilla ${x};Suspicious Log4J"},
    {"file_url_agent", get_with("User-Agent: agent file://a.b/c\r\n"), "",
     QUON_HTTP_SUSPICIOUS_USER_AGENT, "UA agent file://a.b/c"},
    {"https_url_agent", get_with("User-Agent: agent (https://a.b/c)\r\n"), "",
     QUON_HTTP_SUSPICIOUS_USER_AGENT, std::nullopt},
    {"http_url_agent", get_with("User-Agent: Wget (see http://a.b/c)\r\n"), "",
     QUON_HTTP_SUSPICIOUS_USER_AGENT, std::nullopt},
    {"log4j_agent", get_with("User-Agent: jndi:ldap://evil/a\r\n"), "", QUON_POSSIBLE_EXPLOIT,
     "Suspicious Log4J"},
    {"test_agent", get_with("User-Agent: testing-tool\r\n"), "",
     QUON_HTTP_SUSPICIOUS_USER_AGENT, "Suspicious Log4J"},
    {"short_agent", get_with("User-Agent: ab\r\n"), "", QUON_HTTP_SUSPICIOUS_USER_AGENT,
     "Suspicious Log4J"},
    {"overlong_agent", get_with("User-Agent: Mozilla/5.0 " + std::string(260, 'x') + "\r\n"), "",
     QUON_HTTP_SUSPICIOUS_USER_AGENT, "Suspicious Log4J"},
    {"crawler_agent", get_with("User-Agent: Googlebot/2.1 (+http://www.google.com/bot.html)\r\n"),
     "", QUON_HTTP_CRAWLER_BOT, "UA Googlebot/2.1 (+http://www.google.com/bot.html)"},
    {"crawler_note_is_bounded",
     get_with("User-Agent: SomeCrawler/1.0 " + std::string(100, 'y') + "\r\n"), "",
     QUON_HTTP_CRAWLER_BOT, "UA SomeCrawler/1.0 " + std::string(44, 'y')},
    {"obsolete_apache", get_with(curl_agent),
     response_with("200 OK", "Server: Apache/2.3.9 (Unix)\r\n"), QUON_HTTP_OBSOLETE_SERVER,
     "Obsolete Apache server 2.3.9"},
    {"current_apache", get_with(curl_agent), response_with("200 OK", "Server: Apache/2.4.0\r\n"),
     QUON_HTTP_OBSOLETE_SERVER, std::nullopt},
    {"obsolete_nginx", get_with(curl_agent), response_with("200 OK", "Server: nginx/1.21.6\r\n"),
     QUON_HTTP_OBSOLETE_SERVER, "Obsolete nginx server 1.21.6"},
    {"current_nginx", get_with(curl_agent), response_with("200 OK", "Server: nginx/1.22.0\r\n"),
     QUON_HTTP_OBSOLETE_SERVER, std::nullopt},
    {"server_with_control_byte", get_with(curl_agent),
     response_with("200 OK", "Server: webserv\x01x\r\n"), QUON_HTTP_SUSPICIOUS_HEADER,
     "Suspicious Agent [webserv\x01x]"},
    {"error_code", get_with(curl_agent), response_with("404 Not Found", ""),
     QUON_ERROR_CODE_DETECTED, "HTTP Error Code 404"},
    {"status_outside_range", get_with(curl_agent), response_with("600 Odd", ""),
     QUON_ERROR_CODE_DETECTED, std::nullopt},
    {"wordpress_probe",
     "GET /wp-content/uploads/x.php HTTP/1.1\r\nHost: h\r\n" + curl_agent + "\r\n",
     response_with("404 Not Found", ""), QUON_POSSIBLE_EXPLOIT,
     "Possible Wordpress Exploit [/wp-content/uploads/x.php]"},
    {"basic_credentials", get_with(curl_agent + "Authorization: Basic YWxpY2U6c2VjcmV0\r\n"), "",
     QUON_CLEAR_TEXT_CREDENTIALS, "Found credentials in HTTP Auth Line"},
    {"undecodable_basic_credentials", get_with(curl_agent + "Authorization: Basic ****\r\n"), "",
     QUON_CLEAR_TEXT_CREDENTIALS, "Found credentials in HTTP Auth Line"},
    {"digest_credentials",
     get_with(curl_agent + "Authorization: Digest username=\"alice\", response=\"ab\"\r\n"), "",
     QUON_CLEAR_TEXT_CREDENTIALS, std::nullopt},
    {"executable_mime_redirect", get_with(curl_agent),
     response_with("302 Found", "Content-Type: application/x-msdownload\r\n"),
     QUON_BINARY_APPLICATION_TRANSFER, "Found mime exe x-msdownload (attempt)"},
    {"executable_mime", get_with(curl_agent),
     response_with("200 OK", "Content-Type: application/vnd.microsoft.portable-executable\r\n"),
     QUON_BINARY_APPLICATION_TRANSFER, "Found mime exe vnd.microsoft.portable-executable"},
    {"binary_mime", get_with(curl_agent),
     response_with("200 OK", "Content-Type: application/octet-stream\r\n"),
     QUON_BINARY_DATA_TRANSFER, "Found binary mime octet-stream"},
    {"executable_attachment", get_with(curl_agent),
     response_with("200 OK", "Content-Disposition: attachment; filename=\"setup.exe\"\r\n"),
     QUON_BINARY_APPLICATION_TRANSFER, "Found file extn setup.exe"},
    {"bare_executable_attachment", get_with(curl_agent),
     response_with("200 OK", "Content-Disposition: attachment; filename=setup.msi\r\n"),
     QUON_BINARY_APPLICATION_TRANSFER, "Found file extn setup.msi"},
    {"document_attachment", get_with(curl_agent),
     response_with("200 OK", "Content-Disposition: attachment; filename=\"report.pdf\"\r\n"),
     QUON_BINARY_DATA_TRANSFER, "File download report.pdf"},
    {"windows_executable_body", get_with(curl_agent),
     response_with("200 OK", "Content-Length: 6\r\n", "MZ\x90\x00\x03\x00"),
     QUON_BINARY_APPLICATION_TRANSFER, "Found DOS/Windows Exe"},
    {"elf_body", get_with(curl_agent), response_with("200 OK", "", "\x7f" "ELF\x02\x01\x01"),
     QUON_BINARY_APPLICATION_TRANSFER, "Found Linux Exe"},
    {"script_body", get_with(curl_agent), response_with("200 OK", "", "#!/bin/sh\n"),
     QUON_BINARY_APPLICATION_TRANSFER, "Found Unix Script"},
    {"short_script_body", get_with(curl_agent), response_with("200 OK", "", "#!/"),
     QUON_BINARY_APPLICATION_TRANSFER, "Found Unix Script"},
    {"android_body", get_with(curl_agent),
     response_with("200 OK", "", std::string("dex\n035\0", 8)), QUON_BINARY_APPLICATION_TRANSFER,
     "Found Android Exe"},
    {"text_body", get_with(curl_agent), response_with("200 OK", "", "hello world"),
     QUON_BINARY_APPLICATION_TRANSFER, std::nullopt},
    {"binary_text_body", get_with(curl_agent),
     response_with("200 OK", "Content-Type: text/html\r\n", "\x01\x02\x03\x04rest"),
     QUON_HTTP_SUSPICIOUS_CONTENT, "Susp content 01020304"},
    {"gzip_text_body", get_with(curl_agent),
     response_with("200 OK", "Content-Type: text/html\r\n", std::string("\x1f\x8b\x08\x00zz", 6)),
     QUON_HTTP_SUSPICIOUS_CONTENT, std::nullopt},
    {"java_exploit", get_with("User-Agent: Java/1.8.0_51\r\n"),
     response_with("200 OK", "Content-Type: application/java-vm\r\n"), QUON_POSSIBLE_EXPLOIT,
     "Suspicious Log4J"},
};

class HttpRisk : public testing::TestWithParam<RiskCase> {};

TEST_P(HttpRisk, RaisesWithItsNote) {
    const RiskCase &c = GetParam();
    FlowHarness h;
    h.send(Side::client, c.request);
    if (!c.response.empty())
        h.send(Side::server, c.response);
    if (c.note) {
        EXPECT_TRUE(has_risk(h.flow(), c.risk));
        EXPECT_EQ(risk_note(h.flow(), c.risk), *c.note);
    } else {
        EXPECT_FALSE(has_risk(h.flow(), c.risk)) << risk_note(h.flow(), c.risk);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, HttpRisk, testing::ValuesIn(risk_cases),
                         [](const auto &row) { return std::string(row.param.name); });

TEST(HttpRisk, UpdateHostsMayServeExecutables) {
    // The host names the update service; without sub-classification the
    // flow stays plain HTTP, a download, but its host still exempts it.
    for (const bool update_service : {true, false}) {
        FlowHarness h;
        if (!update_service) {
            ASSERT_EQ(quon_set_config(h.module(), "http", "subclassification", "disable"), 0);
        }
        h.send(Side::client, "GET /x.exe HTTP/1.1\r\nHost: dl.delivery.mp.microsoft.com\r\n" +
                                 curl_agent + "\r\n");
        h.send(Side::server, response_with("200 OK", "Content-Type: application/x-msdownload\r\n"));
        EXPECT_FALSE(has_risk(h.flow(), QUON_BINARY_APPLICATION_TRANSFER)) << update_service;
        EXPECT_EQ(h.flow()->app_protocol,
                  update_service ? QUON_PROTO_WINDOWSUPDATE : QUON_PROTO_HTTP);
        EXPECT_EQ(h.flow()->category, update_service ? 19u : 7u); // SoftwareUpdate, Download
    }
}

// ---- fields of the record ------------------------------------------------------

struct OsCase {
    const char *name;
    const char *agent;
    const char *os; // nullptr: none detected
};

const OsCase os_cases[] = {
    {"windows_10", "Mozilla/5.0 (Windows NT 10.0; Win64; x64) Gecko", "Windows 10"},
    {"windows_xp_msie", "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)", "Windows XP"},
    {"x11_linux", "Mozilla/5.0 (X11; Linux x86_64; rv:109.0) Gecko/20100101", "Linux x86_64"},
    {"macintosh", "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit",
     "Intel Mac OS X 10_15_7"},
    {"strength_token", "Mozilla/5.0 (X11; U; Linux i686; en-US)", "Linux i686"},
    {"android", "Mozilla/5.0 (Linux; Android 13; Pixel 7)", "Android 13"},
    {"unclosed_comment", "Mozilla/5.0 (Windows NT 6.1", "Windows 7"},
    {"not_mozilla", "curl/7.88.1 (x86_64-pc-linux-gnu)", nullptr},
    {"no_comment", "Mozilla/5.0 Gecko", nullptr},
};

class HttpDetectedOs : public testing::TestWithParam<OsCase> {};

TEST_P(HttpDetectedOs, NamesThePlatform) {
    const OsCase &c = GetParam();
    FlowHarness h;
    h.send(Side::client, get_with(std::string("User-Agent: ") + c.agent + "\r\n"));
    EXPECT_EQ(text_or_empty(h.http().user_agent), c.agent);
    if (c.os)
        EXPECT_EQ(text_or_empty(h.http().detected_os), c.os);
    else
        EXPECT_EQ(h.http().detected_os, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Table, HttpDetectedOs, testing::ValuesIn(os_cases),
                         [](const auto &row) { return std::string(row.param.name); });

TEST(HttpRecord, KeepsTheHeadersOfAnExchange) {
    FlowHarness h;
    h.send(Side::client, "POST /submit HTTP/1.1\r\n"
                         "host:    Example.ORG:8080   \r\n"
                         "User-Agent: curl/7.88.1\r\n"
                         "Referer: http://example.org/form\r\n"
                         "X-Forwarded-For: 192.0.2.7\r\n"
                         "Content-Type: application/json; charset=utf-8\r\n"
                         "\r\n{}");
    h.send(Side::server, "HTTP/1.1 201 Created\r\nServer: demo/1.0 (test)\r\n"
                         "Content-Type: text/plain\r\n\r\nok");
    const quon_http_metadata &http = h.http();
    EXPECT_EQ(text_or_empty(http.url), "Example.ORG:8080/submit");
    EXPECT_EQ(text_or_empty(http.host), "Example.ORG");
    EXPECT_EQ(text_or_empty(h.flow()->host_name), "example.org");
    EXPECT_EQ(text_or_empty(http.referer), "http://example.org/form");
    EXPECT_EQ(text_or_empty(http.nat_ip), "192.0.2.7");
    EXPECT_EQ(text_or_empty(http.request_content_type), "application/json");
    EXPECT_EQ(text_or_empty(http.response_content_type), "text/plain");
    EXPECT_EQ(text_or_empty(http.server), "demo/1.0 (test)");
    EXPECT_EQ(http.method, QUON_HTTP_METHOD_POST);
    EXPECT_EQ(http.response_code, 201);
    // Host and code: the exchange is complete and the callback gone.
    EXPECT_EQ(h.flow()->extra_dissection, nullptr);
}

TEST(HttpRecord, BracketedAddressHostKeepsItsBrackets) {
    FlowHarness h;
    h.send(Side::client, "GET / HTTP/1.1\r\nHost: [2001:db8::1]:8080\r\n" + curl_agent + "\r\n");
    EXPECT_EQ(text_or_empty(h.http().host), "[2001:db8::1]");
}

TEST(HttpRecord, CategoriesFromContentAndUrl) {
    struct Case {
        std::string request;
        std::string response;
        uint32_t category;
    };
    const Case cases[] = {
        {get_with(curl_agent), response_with("200 OK", "Content-Type: application/mpeg\r\n"), 17},
        {get_with(curl_agent), response_with("200 OK", "Content-Type: audio/mpeg\r\n"), 1},
        {get_with(curl_agent), response_with("200 OK", "Content-Type: video/mp4\r\n"), 1},
        {"GET /generate_204 HTTP/1.1\r\nHost: connectivitycheck.example\r\n" + curl_agent +
             "\r\n",
         response_with("204 No Content", ""), 30},
    };
    for (const Case &c : cases) {
        FlowHarness h;
        h.send(Side::client, c.request);
        h.send(Side::server, c.response);
        EXPECT_EQ(h.flow()->category, c.category) << c.response;
    }
}

TEST(HttpRecord, WebSocketUpgradeIsNoted) {
    FlowHarness h;
    h.send(Side::client, get_with(curl_agent + "Upgrade: websocket\r\nConnection: Upgrade\r\n"));
    h.send(Side::server,
           response_with("101 Switching Protocols", "Upgrade: websocket\r\nConnection: Upgrade\r\n"));
    EXPECT_TRUE(h.http().flags & quon_http_websocket_upgrade);
    EXPECT_EQ(h.http().response_code, 101);
}

TEST(HttpRecord, SubProtocolsByHeader) {
    struct Case {
        std::string request;
        std::string response;
        uint16_t app;
    };
    const Case cases[] = {
        {get_with(curl_agent), response_with("200 OK", "Server: Icecast 2.4.4\r\n"), 52},
        {get_with(curl_agent),
         response_with("200 OK", "Content-Type: application/ocsp-response\r\n"), 63},
        {get_with(curl_agent),
         response_with("200 OK", "Content-Type: application/vnd.apple.mpegurl\r\n"), 418},
        {get_with("User-Agent: Valve/Steam HTTP Client 1.0\r\n"), "", 74},
        {"POST /wsman HTTP/1.1\r\nHost: h\r\n" + curl_agent + "\r\n", "", 496},
    };
    for (const Case &c : cases) {
        FlowHarness h;
        h.send(Side::client, c.request);
        if (!c.response.empty())
            h.send(Side::server, c.response);
        EXPECT_EQ(h.flow()->app_protocol, c.app) << c.request << c.response;
        EXPECT_EQ(h.flow()->master_protocol, QUON_PROTO_HTTP);
    }
}

TEST(HttpRecord, UrlRuleSetsItsProtocolOverTheCurrentOne) {
    FlowHarness h;
    // "url:" rules map a URL to protocol | category << 16 | breed << 32.
    const std::string url = "updates.example/generate_204";
    const uint64_t rule = 91 | uint64_t{19} << 16 | uint64_t{3} << 32;
    ASSERT_EQ(quon_strmap_create(&h.module()->url_rule_map), 0);
    ASSERT_EQ(quon_strmap_insert(&h.module()->url_rule_map, url.c_str(),
                                 static_cast<uint8_t>(url.size()), rule, nullptr),
              0);
    h.send(Side::client,
           "GET /generate_204 HTTP/1.1\r\nHost: updates.example\r\n" + curl_agent + "\r\n");
    EXPECT_EQ(h.flow()->app_protocol, QUON_PROTO_TLS);
    EXPECT_EQ(h.flow()->master_protocol, QUON_PROTO_HTTP);
    EXPECT_EQ(h.flow()->confidence, QUON_CONFIDENCE_MATCH_BY_CUSTOM_RULE);
    // The rule's category stands: no connectivity-check category.
    EXPECT_EQ(h.flow()->category, 19u);
    EXPECT_EQ(h.flow()->breed, 3u);
}

// ---- credentials ------------------------------------------------------------------

TEST(HttpCredentials, BasicKeepsTheUserAndOnlyNotesThePassword) {
    FlowHarness h;
    // alice:s3cret
    h.send(Side::client, get_with(curl_agent + "Authorization: Basic YWxpY2U6czNjcmV0\r\n"));
    EXPECT_EQ(text_or_empty(h.http().user), "alice");
    EXPECT_EQ(h.http().password_seen, 1);
}

TEST(HttpCredentials, FormInTheHeaderSegment) {
    FlowHarness h;
    h.send(Side::client, "POST /login HTTP/1.1\r\nHost: h\r\n" + curl_agent +
                             "Content-Type: application/x-www-form-urlencoded\r\n"
                             "Content-Length: 28\r\n\r\nuser=alice&password=s3cret&x=1");
    EXPECT_EQ(text_or_empty(h.http().user), "alice");
    EXPECT_EQ(h.http().password_seen, 1);
    EXPECT_EQ(risk_note(h.flow(), QUON_CLEAR_TEXT_CREDENTIALS), "Found password");
}

TEST(HttpCredentials, FormInALaterSegment) {
    FlowHarness h;
    h.send(Side::client, "POST /login HTTP/1.1\r\nHost: h\r\n" + curl_agent +
                             "Content-Type: application/x-www-form-urlencoded\r\n"
                             "Content-Length: 25\r\n\r\n");
    EXPECT_EQ(h.http().user, nullptr);
    h.send(Side::client, "username=bob&pwd=hunter2");
    EXPECT_EQ(text_or_empty(h.http().user), "bob");
    EXPECT_EQ(h.http().password_seen, 1);
}

TEST(HttpCredentials, KnobsDecideWhatIsKept) {
    const std::string request = "POST /login HTTP/1.1\r\nHost: h\r\n" + curl_agent +
                                "Content-Type: application/x-www-form-urlencoded\r\n\r\n"
                                "user=alice&password=s3cret";
    {
        FlowHarness h;
        ASSERT_EQ(quon_set_config(h.module(), "http", "subclassification", "disable"), 0);
        h.send(Side::client, request);
        EXPECT_EQ(h.http().user, nullptr);
        EXPECT_EQ(h.http().password_seen, 0);
        EXPECT_FALSE(has_risk(h.flow(), QUON_CLEAR_TEXT_CREDENTIALS));
    }
    {
        FlowHarness h;
        ASSERT_EQ(quon_set_config(h.module(), "http", "metadata.req.username", "disable"), 0);
        h.send(Side::client, request);
        EXPECT_EQ(h.http().user, nullptr);
        EXPECT_EQ(h.http().password_seen, 1);
    }
}

TEST(HttpCredentials, SubclassificationOffSetsNoSubProtocol) {
    FlowHarness h;
    ASSERT_EQ(quon_set_config(h.module(), "http", "subclassification", "disable"), 0);
    h.send(Side::client, "PROPFIND /dav/ HTTP/1.1\r\nHost: h\r\n" + curl_agent + "\r\n");
    EXPECT_EQ(h.flow()->app_protocol, QUON_PROTO_HTTP);
    EXPECT_EQ(h.flow()->master_protocol, 0);
}

// ---- stages -------------------------------------------------------------------------

TEST(HttpStages, ResponseSeenFirst) {
    FlowHarness h;
    h.send(Side::server, response_with("200 OK", "Server: nginx/1.24.0\r\n"));
    EXPECT_EQ(h.flow()->app_protocol, QUON_PROTO_HTTP);
    EXPECT_EQ(h.http().response_code, 200);
    EXPECT_EQ(h.flow()->l4.tcp.http_state & 7, 3 + 1); // server packets have direction 1
    EXPECT_EQ(h.flow()->extra_dissection, quon_search_http_again);
    // The other side speaks: the record starts over.
    h.send(Side::client, get_with(curl_agent));
    EXPECT_EQ(h.http().response_code, 0);
    EXPECT_EQ(text_or_empty(h.http().url), "example.org/index.html");
    EXPECT_EQ(h.flow()->l4.tcp.http_state & 7, 1);
}

TEST(HttpStages, NextRequestResetsTheRecordAndCounts) {
    FlowHarness h;
    ASSERT_EQ(quon_set_config(h.module(), "http", "process_response", "enable"), 0);
    h.send(Side::client, "GET /a HTTP/1.1\r\nHost: h\r\nUser-Agent: first\r\n\r\n");
    h.send(Side::client, "GET /b HTTP/1.1\r\nHost: h\r\nUser-Agent: second\r\n\r\n");
    EXPECT_EQ(text_or_empty(h.http().url), "h/b");
    EXPECT_EQ(text_or_empty(h.http().user_agent), "second");
    EXPECT_EQ((h.flow()->l4.tcp.http_state >> 3) & 3, 1);
    h.send(Side::client, "GET /c HTTP/1.1\r\nHost: h\r\nUser-Agent: third\r\n\r\n");
    // Two exchanges without a word from the server: done.
    EXPECT_EQ((h.flow()->l4.tcp.http_state >> 3) & 3, 2);
    EXPECT_EQ(h.flow()->extra_dissection, nullptr);
}

TEST(HttpStages, HeaderBlockAcrossSegments) {
    FlowHarness h;
    h.send(Side::client, "GET /a HTTP/1.1\r\nAccept: */*\r\n");
    EXPECT_EQ(h.http().url, nullptr);
    h.send(Side::client, "Host: late.example\r\nUser-Agent: curl/8\r\n\r\n");
    // The target came with the first segment: a URL needs both in one.
    EXPECT_EQ(h.http().url, nullptr);
    EXPECT_EQ(text_or_empty(h.flow()->host_name), "late.example");
    EXPECT_EQ(text_or_empty(h.http().user_agent), "curl/8");
}

// ---- exchanges spread over segments ----------------------------------------------

struct ExchangeCase {
    const char *name;
    std::vector<std::pair<Side, std::string>> segments;
    uint16_t code;
    std::string content_type; // "" for each text: none kept
    std::string server;
    std::string host;
    std::string agent;
    // The risk with its note, or nullopt: the risk must not be raised.
    std::vector<std::pair<uint32_t, std::optional<std::string>>> risks;
};

const std::string get_request = get_with(curl_agent);
const std::string upload_request = "POST /upload HTTP/1.1\r\nHost: h\r\n" + curl_agent +
                                   "Expect: 100-continue\r\nContent-Length: 3\r\n\r\n";
// Risks that a CR LF left in a header value raised.
const std::vector<std::pair<uint32_t, std::optional<std::string>>> no_value_risks = {
    {QUON_POSSIBLE_EXPLOIT, std::nullopt},
    {QUON_INVALID_CHARACTERS, std::nullopt},
    {QUON_HTTP_SUSPICIOUS_HEADER, std::nullopt},
    {QUON_HTTP_SUSPICIOUS_USER_AGENT, std::nullopt},
};

const ExchangeCase exchange_cases[] = {
    {"segment_ends_after_host",
     {{Side::client, "GET / HTTP/1.1\r\nUser-Agent: curl/7.88.1\r\nHost: split.example.test\r\n"}},
     0, "", "", "split.example.test", "curl/7.88.1", no_value_risks},
    {"segment_ends_after_server",
     {{Side::client, get_request}, {Side::server, "HTTP/1.1 200 OK\r\nServer: nginx/1.25.3\r\n"}},
     200, "", "nginx/1.25.3", "example.org", "curl/7.88.1", no_value_risks},
    {"segment_ends_after_user_agent",
     {{Side::client, "GET / HTTP/1.1\r\nHost: h\r\nUser-Agent: Mozilla/5.0 (X11; Linux x86_64)\r\n"}},
     0, "", "", "h", "Mozilla/5.0 (X11; Linux x86_64)", no_value_risks},
    {"interim_then_final_response",
     {{Side::client, upload_request},
      {Side::server, "HTTP/1.1 100 Continue\r\n\r\n"},
      {Side::client, "abc"},
      {Side::server, "HTTP/1.1 201 Created\r\nContent-Type: application/json\r\n\r\n{}"}},
     201, "application/json", "", "h", "curl/7.88.1", {}},
    {"interim_seen_first",
     {{Side::server, "HTTP/1.1 100 Continue\r\n\r\n"},
      {Side::server, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nok"}},
     200, "text/plain", "", "", "", {}},
    {"switching_protocols_is_final",
     {{Side::client, get_request},
      {Side::server, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n"}},
     101, "", "", "example.org", "curl/7.88.1", {}},
    {"status_line_alone_then_headers",
     {{Side::client, get_request},
      {Side::server, "HTTP/1.1 200 OK\r\n"},
      {Side::server, "Server: Apache/2.2.3\r\nContent-Type: application/x-msdownload\r\n\r\n"}},
     200, "application/x-msdownload", "Apache/2.2.3", "example.org", "curl/7.88.1",
     {{QUON_HTTP_OBSOLETE_SERVER, "Obsolete Apache server 2.2.3"},
      {QUON_BINARY_APPLICATION_TRANSFER, "Found mime exe x-msdownload"}}},
    {"header_block_in_three_segments",
     {{Side::client, get_request},
      {Side::server, "HTTP/1.1 200 OK\r\nServer: nginx/1.25.3\r\n"},
      {Side::server, "Content-Type: text/html\r\n"},
      {Side::server, "\r\n\x01\x02\x03\x04"}},
     200, "text/html", "nginx/1.25.3", "example.org", "curl/7.88.1",
     {{QUON_HTTP_SUSPICIOUS_HEADER, std::nullopt},
      {QUON_HTTP_SUSPICIOUS_CONTENT, "Susp content 01020304"}}},
    {"response_first_headers_later",
     {{Side::server, "HTTP/1.1 200 OK\r\n"},
      {Side::server, "Content-Type: application/octet-stream\r\nServer: Apache/2.2.3\r\n\r\n"}},
     200, "application/octet-stream", "Apache/2.2.3", "", "",
     {{QUON_HTTP_OBSOLETE_SERVER, "Obsolete Apache server 2.2.3"},
      {QUON_BINARY_DATA_TRANSFER, "Found binary mime octet-stream"}}},
    {"body_is_not_read_as_headers",
     {{Side::server, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n"},
      {Side::server, "Server: Apache/2.2.3\r\nContent-Type: application/x-msdownload\r\n"}},
     200, "text/plain", "", "", "",
     {{QUON_HTTP_OBSOLETE_SERVER, std::nullopt}}},
};

class HttpExchange : public testing::TestWithParam<ExchangeCase> {};

TEST_P(HttpExchange, ReadsTheWholeResponse) {
    const ExchangeCase &c = GetParam();
    FlowHarness h;
    for (const auto &[side, payload] : c.segments)
        h.send(side, payload);
    EXPECT_EQ(h.flow()->app_protocol, QUON_PROTO_HTTP);
    EXPECT_EQ(h.http().response_code, c.code);
    EXPECT_EQ(text_or_empty(h.http().response_content_type), c.content_type);
    EXPECT_EQ(text_or_empty(h.http().server), c.server);
    EXPECT_EQ(text_or_empty(h.flow()->host_name), c.host);
    EXPECT_EQ(text_or_empty(h.http().user_agent), c.agent);
    for (const auto &[risk, note] : c.risks) {
        if (note)
            EXPECT_EQ(risk_note(h.flow(), risk), *note) << risk;
        else
            EXPECT_FALSE(has_risk(h.flow(), risk)) << risk << ": " << risk_note(h.flow(), risk);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, HttpExchange, testing::ValuesIn(exchange_cases),
                         [](const auto &row) { return std::string(row.param.name); });

TEST(HttpStages, InterimResponseLeavesTheExchangeOpen) {
    FlowHarness h;
    h.send(Side::client, upload_request);
    h.send(Side::server, "HTTP/1.1 100 Continue\r\n\r\n");
    EXPECT_EQ(h.http().response_code, 0);
    EXPECT_EQ(h.flow()->extra_dissection, quon_search_http_again);
    h.send(Side::client, "abc");
    h.send(Side::server, "HTTP/1.1 201 Created\r\n\r\n");
    EXPECT_EQ(h.http().response_code, 201);
    EXPECT_EQ(h.flow()->extra_dissection, nullptr);
}

TEST(HttpStages, OpenResponseHeaderBlockDelaysCompletion) {
    FlowHarness h;
    h.send(Side::client, get_request);
    h.send(Side::server, "HTTP/1.1 200 OK\r\n");
    EXPECT_EQ(h.http().response_code, 200);
    EXPECT_EQ(h.flow()->extra_dissection, quon_search_http_again);
    h.send(Side::server, "Content-Length: 2\r\n\r\nok");
    EXPECT_EQ(h.flow()->extra_dissection, nullptr);
    EXPECT_EQ(h.flow()->l4.tcp.http_state & 7, 0); // waiting for the next request
}

TEST(HttpStages, TwentyFirstPayloadPacketExcludes) {
    FlowHarness h;
    // A request whose header block never ends, seen through a callback
    // with a larger budget than the dissector's own.
    h.send(Side::client, "GET /a HTTP/1.1\r\n");
    h.flow()->extra_packet_budget = 100;
    for (int i = 0; i < 19; i++)
        h.send(Side::client, "X-Filler: yes\r\n");
    EXPECT_FALSE(h.excluded(QUON_PROTO_HTTP));
    EXPECT_EQ(h.flow()->payload_packets, 20);
    h.send(Side::client, "X-Filler: yes\r\n");
    EXPECT_TRUE(h.excluded(QUON_PROTO_HTTP));
    EXPECT_EQ(h.flow()->extra_dissection, nullptr);
}

TEST(HttpStages, HeaderBlockTrickledOverSecondsIsSlow) {
    FlowHarness h;
    h.handshake(10000);
    h.send(Side::client, "GET /a HTTP/1.1\r\nHost: h\r\n", 10100);
    h.send(Side::client, "X-a: b\r\n", 12900);
    EXPECT_FALSE(has_risk(h.flow(), QUON_SLOW_DOS));
    h.send(Side::client, "X-a: b\r\n", 14502);
    EXPECT_EQ(risk_note(h.flow(), QUON_SLOW_DOS), "Slow HTTP Req. (Slowloris): 4.5 sec");
    // The first segment ended right after the Host line.
    EXPECT_EQ(text_or_empty(h.flow()->host_name), "h");
    EXPECT_EQ(text_or_empty(h.http().url), "h/a");
}

TEST(HttpStages, AnsweredRequestIsNotSlow) {
    FlowHarness h;
    h.handshake(10000);
    h.send(Side::client, "GET /a HTTP/1.1\r\n\r\n", 10100);
    h.send(Side::server, "HTTP/1.1 200 OK\r\n\r\n", 10200);
    h.send(Side::client, "GET /b HTTP/1.1\r\n\r\n", 19000);
    EXPECT_FALSE(has_risk(h.flow(), QUON_SLOW_DOS));
}

TEST(HttpStages, NotHttpInStageZeroExcludes) {
    FlowHarness h;
    // Once no dissector is left the engine gives up and would name port 80
    // HTTP by its port; only the dissector's verdict is looked at here.
    ASSERT_EQ(quon_set_config(h.module(), nullptr, "dpi.guess_on_giveup", "0"), 0);
    h.send(Side::client, "hello there\r\n");
    EXPECT_TRUE(h.excluded(QUON_PROTO_HTTP));
    h.send(Side::client, "GET / HTTP/1.1\r\n\r\n");
    EXPECT_NE(h.flow()->app_protocol, QUON_PROTO_HTTP);
}

// ---- JSON ---------------------------------------------------------------------------------

std::string json_of(const quon_flow *flow) {
    quon_serializer serializer{};
    EXPECT_EQ(quon_serializer_init(&serializer, QUON_FORMAT_JSON), 0);
    EXPECT_EQ(quon_http_json(&serializer, flow), 0);
    quon_serializer_end_record(&serializer);
    uint32_t length = 0;
    std::string json = quon_serializer_buffer(&serializer, &length);
    quon_serializer_destroy(&serializer);
    return json;
}

TEST(HttpJson, WritesTheBlockWithoutCredentials) {
    FlowHarness h;
    h.send(Side::client, "GET /a HTTP/1.1\r\nHost: h\r\n"
                         "User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64)\r\n"
                         "X-Forwarded-For: 192.0.2.7\r\n"
                         "Authorization: Basic YWxpY2U6czNjcmV0\r\n\r\n");
    h.send(Side::server, response_with("200 OK", "Content-Type: text/html\r\n", "<html>"));
    const std::string json = json_of(h.flow());
    EXPECT_EQ(json, "[{\"http\": {\"url\":\"h\\/a\",\"code\":200,\"content_type\":\"text\\/html\","
                    "\"user_agent\":\"Mozilla\\/5.0 (Windows NT 10.0; Win64)\","
                    "\"detected_os\":\"Windows 10\",\"nat_ip\":\"192.0.2.7\"}}]");
    EXPECT_EQ(json.find("alice"), std::string::npos);
}

TEST(HttpJson, WithoutUrlOnlyTheOptionalKeys) {
    FlowHarness h;
    h.send(Side::client, "POST /a HTTP/1.1\r\nContent-Type: text/plain\r\n\r\n");
    EXPECT_EQ(json_of(h.flow()), "[{\"http\": {\"request_content_type\":\"text\\/plain\"}}]");
}

} // namespace
