// The SQL tokenizer's keyword table (internal): words, operators and known
// injection fingerprints with their type letters, sorted by the bytes of
// their words.
#ifndef QUON_INJECTION_SQLI_KEYWORDS_H
#define QUON_INJECTION_SQLI_KEYWORDS_H

#include "quon/injection/injection.h"

#include <span>

namespace quon {

std::span<const quon_sqli_keyword> sqli_keyword_table();

} // namespace quon

#endif
