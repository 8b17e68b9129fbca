#include "support/paths.h"

namespace zolt_test {

std::string source_dir() { return ZOLT_TEST_SOURCE_DIR; }
std::string binary_dir() { return ZOLT_TEST_BINARY_DIR; }

} // namespace zolt_test
