#pragma once

#include <string>

namespace zolt_test {

// Folder of the test sources (fixtures live below it).
std::string source_dir();
// Build folder of the tests, for scratch files.
std::string binary_dir();

} // namespace zolt_test
