// The flow-risk table: for every risk id its code name, its description,
// its severity and the share of its score that goes to the client.

#include "quon/core/risk_table.h"
#include "quon/lib/text_checks.h"

namespace {

struct risk_row {
    quon_risk_info info;
    const char *code_name;
    const char *description; // nullptr: the risk has none (no risk)
};

constexpr risk_row risk_rows[] = {
    {{QUON_NO_RISK, QUON_SEVERITY_LOW, 50}, "QUON_NO_RISK", nullptr},
    {{QUON_URL_POSSIBLE_XSS, QUON_SEVERITY_SEVERE, 90}, "QUON_URL_POSSIBLE_XSS", "XSS Attack"},
    {{QUON_URL_POSSIBLE_SQL_INJECTION, QUON_SEVERITY_SEVERE, 90}, "QUON_URL_POSSIBLE_SQL_INJECTION", "SQL Injection"},
    {{QUON_URL_POSSIBLE_RCE_INJECTION, QUON_SEVERITY_SEVERE, 90}, "QUON_URL_POSSIBLE_RCE_INJECTION", "RCE Injection"},
    {{QUON_BINARY_APPLICATION_TRANSFER, QUON_SEVERITY_SEVERE, 50}, "QUON_BINARY_APPLICATION_TRANSFER", "Binary App Transfer"},
    {{QUON_KNOWN_PROTOCOL_ON_NON_STANDARD_PORT, QUON_SEVERITY_MEDIUM, 50}, "QUON_KNOWN_PROTOCOL_ON_NON_STANDARD_PORT", "Known Proto on Non Std Port"},
    {{QUON_TLS_SELFSIGNED_CERTIFICATE, QUON_SEVERITY_HIGH, 90}, "QUON_TLS_SELFSIGNED_CERTIFICATE", "Self-signed Cert"},
    {{QUON_TLS_OBSOLETE_VERSION, QUON_SEVERITY_HIGH, 90}, "QUON_TLS_OBSOLETE_VERSION", "Obsolete TLS (v1.1 or older)"},
    {{QUON_TLS_WEAK_CIPHER, QUON_SEVERITY_HIGH, 90}, "QUON_TLS_WEAK_CIPHER", "Weak TLS Cipher"},
    {{QUON_TLS_CERTIFICATE_EXPIRED, QUON_SEVERITY_HIGH, 10}, "QUON_TLS_CERTIFICATE_EXPIRED", "TLS Cert Expired"},
    {{QUON_TLS_CERTIFICATE_MISMATCH, QUON_SEVERITY_HIGH, 50}, "QUON_TLS_CERTIFICATE_MISMATCH", "TLS Cert Mismatch"},
    {{QUON_HTTP_SUSPICIOUS_USER_AGENT, QUON_SEVERITY_HIGH, 90}, "QUON_HTTP_SUSPICIOUS_USER_AGENT", "HTTP Susp User-Agent"},
    {{QUON_NUMERIC_IP_HOST, QUON_SEVERITY_LOW, 50}, "QUON_NUMERIC_IP_HOST", "HTTP/TLS/QUIC Numeric Hostname/SNI"},
    {{QUON_HTTP_SUSPICIOUS_URL, QUON_SEVERITY_HIGH, 90}, "QUON_HTTP_SUSPICIOUS_URL", "HTTP Susp URL"},
    {{QUON_HTTP_SUSPICIOUS_HEADER, QUON_SEVERITY_HIGH, 90}, "QUON_HTTP_SUSPICIOUS_HEADER", "HTTP Susp Header"},
    {{QUON_TLS_NOT_CARRYING_HTTPS, QUON_SEVERITY_LOW, 50}, "QUON_TLS_NOT_CARRYING_HTTPS", "TLS (probably) Not Carrying HTTPS"},
    {{QUON_SUSPICIOUS_DGA_DOMAIN, QUON_SEVERITY_HIGH, 90}, "QUON_SUSPICIOUS_DGA_DOMAIN", "Susp DGA Domain name"},
    {{QUON_MALFORMED_PACKET, QUON_SEVERITY_LOW, 50}, "QUON_MALFORMED_PACKET", "Malformed Packet"},
    {{QUON_SSH_OBSOLETE_CLIENT_VERSION_OR_CIPHER, QUON_SEVERITY_HIGH, 90}, "QUON_SSH_OBSOLETE_CLIENT_VERSION_OR_CIPHER", "SSH Obsolete Cli Vers/Cipher"},
    {{QUON_SSH_OBSOLETE_SERVER_VERSION_OR_CIPHER, QUON_SEVERITY_MEDIUM, 10}, "QUON_SSH_OBSOLETE_SERVER_VERSION_OR_CIPHER", "SSH Obsolete Ser Vers/Cipher"},
    {{QUON_SMB_INSECURE_VERSION, QUON_SEVERITY_HIGH, 90}, "QUON_SMB_INSECURE_VERSION", "SMB Insecure Vers"},
    {{QUON_MISMATCHING_PROTOCOL_WITH_IP, QUON_SEVERITY_HIGH, 90}, "QUON_MISMATCHING_PROTOCOL_WITH_IP", "Mismatching Protocol with server IP address"},
    {{QUON_UNSAFE_PROTOCOL, QUON_SEVERITY_LOW, 50}, "QUON_UNSAFE_PROTOCOL", "Unsafe Protocol"},
    {{QUON_DNS_SUSPICIOUS_TRAFFIC, QUON_SEVERITY_MEDIUM, 90}, "QUON_DNS_SUSPICIOUS_TRAFFIC", "Susp DNS Traffic"},
    {{QUON_TLS_MISSING_SNI, QUON_SEVERITY_MEDIUM, 50}, "QUON_TLS_MISSING_SNI", "Missing SNI TLS Extn"},
    {{QUON_HTTP_SUSPICIOUS_CONTENT, QUON_SEVERITY_HIGH, 90}, "QUON_HTTP_SUSPICIOUS_CONTENT", "HTTP Susp Content"},
    {{QUON_RISKY_ASN, QUON_SEVERITY_MEDIUM, 50}, "QUON_RISKY_ASN", "Risky ASN"},
    {{QUON_RISKY_DOMAIN, QUON_SEVERITY_MEDIUM, 50}, "QUON_RISKY_DOMAIN", "Risky Domain Name"},
    {{QUON_MALICIOUS_FINGERPRINT, QUON_SEVERITY_HIGH, 90}, "QUON_MALICIOUS_FINGERPRINT", "Malicious Fingerprint"},
    {{QUON_MALICIOUS_SHA1_CERTIFICATE, QUON_SEVERITY_MEDIUM, 50}, "QUON_MALICIOUS_SHA1_CERTIFICATE", "Malicious SSL Cert/SHA1 Fingerp."},
    {{QUON_DESKTOP_OR_FILE_SHARING_SESSION, QUON_SEVERITY_LOW, 50}, "QUON_DESKTOP_OR_FILE_SHARING_SESSION", "Desktop/File Sharing"},
    {{QUON_TLS_UNCOMMON_ALPN, QUON_SEVERITY_MEDIUM, 50}, "QUON_TLS_UNCOMMON_ALPN", "Uncommon TLS ALPN"},
    {{QUON_TLS_CERT_VALIDITY_TOO_LONG, QUON_SEVERITY_MEDIUM, 50}, "QUON_TLS_CERT_VALIDITY_TOO_LONG", "TLS Cert Validity Too Long"},
    {{QUON_TLS_SUSPICIOUS_EXTENSION, QUON_SEVERITY_HIGH, 90}, "QUON_TLS_SUSPICIOUS_EXTENSION", "TLS Susp Extn"},
    {{QUON_TLS_FATAL_ALERT, QUON_SEVERITY_LOW, 50}, "QUON_TLS_FATAL_ALERT", "TLS Fatal Alert"},
    {{QUON_SUSPICIOUS_ENTROPY, QUON_SEVERITY_LOW, 50}, "QUON_SUSPICIOUS_ENTROPY", "Susp Entropy"},
    {{QUON_CLEAR_TEXT_CREDENTIALS, QUON_SEVERITY_HIGH, 90}, "QUON_CLEAR_TEXT_CREDENTIALS", "Clear-Text Credentials"},
    {{QUON_DNS_LARGE_PACKET, QUON_SEVERITY_MEDIUM, 50}, "QUON_DNS_LARGE_PACKET", "Large DNS Packet (512+ bytes)"},
    {{QUON_DNS_FRAGMENTED, QUON_SEVERITY_MEDIUM, 50}, "QUON_DNS_FRAGMENTED", "Fragmented DNS Message"},
    {{QUON_INVALID_CHARACTERS, QUON_SEVERITY_HIGH, 90}, "QUON_INVALID_CHARACTERS", "Non-Printable/Invalid Chars Detected"},
    {{QUON_POSSIBLE_EXPLOIT, QUON_SEVERITY_SEVERE, 90}, "QUON_POSSIBLE_EXPLOIT", "Possible Exploit Attempt"},
    {{QUON_TLS_CERTIFICATE_ABOUT_TO_EXPIRE, QUON_SEVERITY_MEDIUM, 10}, "QUON_TLS_CERTIFICATE_ABOUT_TO_EXPIRE", "TLS Cert About To Expire"},
    {{QUON_PUNYCODE_IDN, QUON_SEVERITY_LOW, 10}, "QUON_PUNYCODE_IDN", "IDN Domain Name"},
    {{QUON_ERROR_CODE_DETECTED, QUON_SEVERITY_LOW, 10}, "QUON_ERROR_CODE_DETECTED", "Error Code"},
    {{QUON_HTTP_CRAWLER_BOT, QUON_SEVERITY_LOW, 10}, "QUON_HTTP_CRAWLER_BOT", "Crawler/Bot"},
    {{QUON_ANONYMOUS_SUBSCRIBER, QUON_SEVERITY_MEDIUM, 50}, "QUON_ANONYMOUS_SUBSCRIBER", "Anonymous Subscriber"},
    {{QUON_UNIDIRECTIONAL_TRAFFIC, QUON_SEVERITY_LOW, 50}, "QUON_UNIDIRECTIONAL_TRAFFIC", "Unidirectional Traffic"},
    {{QUON_HTTP_OBSOLETE_SERVER, QUON_SEVERITY_MEDIUM, 10}, "QUON_HTTP_OBSOLETE_SERVER", "HTTP Obsolete Server"},
    {{QUON_PERIODIC_FLOW, QUON_SEVERITY_LOW, 10}, "QUON_PERIODIC_FLOW", "Periodic Flow"},
    {{QUON_MINOR_ISSUES, QUON_SEVERITY_LOW, 10}, "QUON_MINOR_ISSUES", "Minor Issues"},
    {{QUON_TCP_ISSUES, QUON_SEVERITY_MEDIUM, 50}, "QUON_TCP_ISSUES", "TCP Connection Issues"},
    {{QUON_UNRESOLVED_HOSTNAME, QUON_SEVERITY_MEDIUM, 50}, "QUON_UNRESOLVED_HOSTNAME", "Unresolved hostname"},
    {{QUON_TLS_ALPN_SNI_MISMATCH, QUON_SEVERITY_MEDIUM, 50}, "QUON_TLS_ALPN_SNI_MISMATCH", "ALPN/SNI Mismatch"},
    {{QUON_MALWARE_HOST_CONTACTED, QUON_SEVERITY_SEVERE, 90}, "QUON_MALWARE_HOST_CONTACTED", "Client Contacted A Malware Host"},
    {{QUON_BINARY_DATA_TRANSFER, QUON_SEVERITY_MEDIUM, 50}, "QUON_BINARY_DATA_TRANSFER", "Binary File/Data Transfer (Attempt)"},
    {{QUON_PROBING_ATTEMPT, QUON_SEVERITY_MEDIUM, 50}, "QUON_PROBING_ATTEMPT", "Probing Attempt"},
    {{QUON_OBFUSCATED_TRAFFIC, QUON_SEVERITY_HIGH, 90}, "QUON_OBFUSCATED_TRAFFIC", "Obfuscated Traffic"},
    {{QUON_SLOW_DOS, QUON_SEVERITY_HIGH, 90}, "QUON_SLOW_DOS", "(Possible) Slow DoS"},
    {{QUON_NON_PQC, QUON_SEVERITY_MEDIUM, 50}, "QUON_NON_PQC", "Non PQC Compliant Flow"},
    {{QUON_AI_INFERENCE_TRAFFIC, QUON_SEVERITY_LOW, 50}, "QUON_AI_INFERENCE_TRAFFIC", "Possible AI Inference Traffic"},
    {{QUON_NON_PQC_FLOW, QUON_SEVERITY_MEDIUM, 50}, "QUON_NON_PQC_FLOW", "Non PQC Compliant Flow"},
};

static_assert(sizeof(risk_rows) / sizeof(risk_rows[0]) == QUON_MAX_RISK);

// Ends the table and answers for every id past it.
constexpr quon_risk_info end_row = {QUON_MAX_RISK, QUON_SEVERITY_LOW, 50};

constexpr bool rows_in_id_order() {
    for (uint32_t id = 0; id < QUON_MAX_RISK; id++)
        if (risk_rows[id].info.risk != id)
            return false;
    return true;
}
static_assert(rows_in_id_order());

} // namespace

const char *quon_risk_table_code_name(uint32_t risk) {
    return risk < QUON_MAX_RISK ? risk_rows[risk].code_name : nullptr;
}

const char *quon_risk_table_description(uint32_t risk) {
    return risk < QUON_MAX_RISK ? risk_rows[risk].description : nullptr;
}

bool quon_risk_short_name_equals(uint32_t risk, const char *text) {
    const char *code = quon_risk_table_code_name(risk);
    if (!code || !text)
        return false;
    // The short name is the code name without its prefix, in lower case.
    code += quon_risk_code_prefix_length;
    for (; *code != '\0'; code++, text++) {
        if (*text != quon::ascii_lower(*code))
            return false;
    }
    return *text == '\0';
}

extern "C" const quon_risk_info *quon_get_risk_info(uint32_t risk) {
    return risk < QUON_MAX_RISK ? &risk_rows[risk].info : &end_row;
}
