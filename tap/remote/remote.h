#pragma once

// Entry point of zolt_remote: options, then the capture or TZSP loop.
int remote_main(int argc, char **argv);
