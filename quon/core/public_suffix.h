// Suffix-list operations for callers that already know a name's longest
// known suffix (quon_known_suffix). A name's parent domains that still
// contain that suffix after one of their dots have the same suffix, so the
// classifier finds it once per looked-up name.
#ifndef QUON_CORE_PUBLIC_SUFFIX_H
#define QUON_CORE_PUBLIC_SUFFIX_H

#include "quon/core/quon.h"

// quon_registrable_domain of a name with a suffix list loaded, given the
// name's known suffix (a pointer into it).
const char *quon_registrable_domain_with_suffix(const char *name, const char *suffix);
// quon_encode_domain_key of a name given its known suffix (a pointer into
// it) and the suffix's id.
int quon_encode_domain_key_with_suffix(const char *name, const char *suffix, uint16_t id,
                                       uint8_t *output, size_t output_size);

#endif
