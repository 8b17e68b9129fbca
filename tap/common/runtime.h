#pragma once

// Helpers both tap programs are built with.

#include "tap/common/wire.h"

#include <cstdint>

// Strips blanks and quote characters (' and ") from both ends of a
// configuration token, in place; returns the first kept character.
char *trim_config_token(char *text);

// Byte order of the record header: host to network and back.
void header_to_wire(packet_record_header *header);
void header_from_wire(packet_record_header *header);

// Raises a socket buffer (SO_SNDBUF or SO_RCVBUF) in multiples of its default
// size, up to 2 MiB. Failures are only logged.
void grow_socket_buffer(int socket_fd, int buffer_option);

// Last step of daemonizing: new session, standard input and output closed.
void detach_process(bool change_directory);

// Switches to the service user ("zolt", else "nobody") and, with the daemon
// flag, forks into the background. The parent of a successful fork exits.
void switch_user_and_daemonize(bool daemon_mode);

// Writes the process id as "%lu\n" to the PID file; a file that cannot be
// created is only logged.
void write_pid_file(const char *path);

// Dotted-quad text of a host-order IPv4 address, written at the end of the
// buffer (which must hold 16 bytes); returns its first character.
char *ipv4_to_text(uint32_t address, char *buffer, uint16_t buffer_size);
