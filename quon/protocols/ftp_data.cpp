// FTP data connections.
//
// A data connection carries a file or a directory listing with no header
// of its own, so it is recognised by what the file starts with: the
// "magic" bytes of common formats, an XML document, a listing line in the
// "ls -l" form, or, failing those, the active-mode data port 20. Only the
// first payload packet is looked at; a connection whose TCP handshake was
// not seen is left alone, since a file's bytes in mid-stream prove nothing.
// Every signature is tested only when the payload holds all of its bytes.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

#include <string_view>

namespace {

using quon::packet_reader;
using std::string_view;

// Four-byte signatures that are common text as well ("<htm", ".tem"), so
// they count only at the start of a payload longer than 255 bytes, the
// first segment of a file of some size: RIFF (WAV, AVI, WebP), Ogg, RAR,
// GIF, PDF, HTML, FLAC, ar archives, Windows executables ("MZ", the DOS
// header of every PE file) and a few less common formats.
constexpr string_view long_file_signatures[] = {
    "RIFF", "OggS", "Rar!", "GIF8", "%PDF", "<htm", "<!DO", "fLaC", "WzPa",
    "TAPE", "!<ar", "SPFI", "ABIF", ".tem", ".ite", ".lef", "MZ",
};
constexpr size_t long_file_minimum = 256;

// Signatures distinctive enough at any length.
constexpr string_view short_file_signatures[] = {
    {"\x00\x00\x01\xba", 4}, // MPEG program stream pack header
    "\x0a<!D",               // a document type line after a newline
    "\x1a\x45\xdf\xa3",      // Matroska and WebM (EBML)
    "\x1f\x8b\x08",          // gzip, deflate
    "7z\xbc\xaf",            // 7-Zip
    "<?ph",                  // PHP source
    "ID3\x03",               // MP3 with an ID3v2.3 tag
    "PK\x03\x04",            // ZIP and the formats built on it
    "\x89PNG",               // PNG
    "\xff\xd8",              // JPEG
    "\xff\xfb\x90\xc0",      // an MPEG-1 layer III frame
    "<%@ ",                  // JSP and ASP pages
    "<!--",                  // an HTML or XML comment
    "<Cf",                   // ColdFusion markup ("<cfoutput>")
    "<cf",
    "BZh9",                  // bzip2
    "FLV\x01",               // Flash video
    "\xd0\xcf\x11\xe0",      // OLE compound files (older Office documents)
    "\xed\xab\xee\xdb",      // RPM packages
};

// "<?xm" opens XML; Jabber (XMPP) streams open the same way and are not
// files, nor are the "<iq " stanzas that follow them.
bool is_xml_document(const packet_reader &payload) {
    if (payload.starts_with("<?xm"))
        return payload.find("jabber") == packet_reader::npos;
    return payload.starts_with("<iq ");
}

bool is_permission_group(const packet_reader &payload, size_t offset) {
    const uint8_t read = payload.u8(offset);
    const uint8_t write = payload.u8(offset + 1);
    const uint8_t execute = payload.u8(offset + 2);
    return (read == 'r' || read == '-') && (write == 'w' || write == '-') &&
           (execute == 'x' || execute == '-');
}

// A line of a Unix directory listing: "-rw-r--r-- 1 ..." or "drwxr-xr-x".
bool is_listing_line(const packet_reader &payload) {
    if (payload.size() <= 10)
        return false;
    const uint8_t type = payload.u8(0);
    return (type == '-' || type == 'd') && is_permission_group(payload, 1) &&
           is_permission_group(payload, 4) && is_permission_group(payload, 7);
}

bool is_data_connection(const packet_reader &payload, const quon_packet_view &packet) {
    if (payload.size() >= long_file_minimum)
        for (const string_view signature : long_file_signatures)
            if (payload.starts_with(signature))
                return true;
    for (const string_view signature : short_file_signatures)
        if (payload.starts_with(signature))
            return true;
    return is_xml_document(payload) || is_listing_line(payload) ||
           quon::either_port_is(packet, 20);
}

} // namespace

extern "C" {

void quon_check_ftp_data(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &packet = quon::packet_of(module);
    const packet_reader payload = quon::payload_of(module);
    if (!quon_tcp_handshake_seen(flow) || payload.empty() ||
        !is_data_connection(payload, packet)) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    quon_set_flow_protocol(module, flow, QUON_PROTO_FTP_DATA, 0, QUON_CONFIDENCE_DPI);
}

void quon_register_ftp_data_dissector(quon_module *module) {
    quon_add_dissector("FTP_DATA", module, quon_check_ftp_data,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_FTP_DATA);
}

} // extern "C"
