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

// The receive buffer of a socket that takes input from the network: with the
// rights to (root), it is then set to RECEIVE_BUFFER_DEPTH whatever the
// system's limit, so that a program put off the CPU for a moment (a loaded
// machine, a CPU quota) finds its input still queued. Failures are only
// logged at level 3.
inline constexpr int RECEIVE_BUFFER_DEPTH = 8 * 1024 * 1024;
void deepen_receive_buffer(int socket_fd);

// Last step of daemonizing: new session, /dev/null on standard input, output
// and error, so that nothing the daemon writes holds a terminal or a pipe
// open.
void detach_process(bool change_directory);

// Switches to the service user ("zolt", else "nobody") and, with the daemon
// flag, forks into the background. The parent of a successful fork exits.
void switch_user_and_daemonize(bool daemon_mode);

// The PID file, in two steps around the privilege drop. create_pid_file runs
// as the starting user: it creates the file with mode 0644 and leaves behind
// a small keeper process (still that user) that removes the file once the
// program has ended, since the service user may not be allowed to. False,
// after the level-0 error "Unable to create PID file %s: <error text>", when
// the file cannot be created. write_pid_file runs in the process that goes
// on (the daemon, after the fork) and writes its id as "%lu\n".
bool create_pid_file(const char *path);

// The command line's argument area, which the keeper rewrites to its own
// name so that the process list (and pidof) tells it from the program.
void remember_command_line(int argc, char **argv);

// The keeper's name in the process list.
inline constexpr const char *PID_FILE_KEEPER_NAME = "zolt-pid-keeper";
void write_pid_file();

// A port given to an option: decimal digits only, 1 to 65535. False, after
// the level-0 error "Invalid port '%s' given to -%c (1-65535)", otherwise.
bool read_port_option(int letter, const char *text, uint16_t *port);

// Dotted-quad text of a host-order IPv4 address, written at the end of the
// buffer (which must hold 16 bytes); returns its first character.
char *ipv4_to_text(uint32_t address, char *buffer, uint16_t buffer_size);
