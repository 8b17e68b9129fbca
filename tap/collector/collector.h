#pragma once

// Entry point of zolt_collector: options, then the receive loop.
int collector_main(int argc, char **argv);
