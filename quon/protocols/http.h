// HTTP dissector internals shared with its tests.
#ifndef QUON_PROTOCOLS_HTTP_H
#define QUON_PROTOCOLS_HTTP_H

#include <cstddef>
#include <cstdint>

// Offset of the request target when the payload starts with a request
// method and its blank(s); 0 when it is not a request (no method, a method
// alone, or an "rtsp://" target).
size_t quon_http_request_offset(const uint8_t *payload, size_t length);

#endif
