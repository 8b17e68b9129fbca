// Operations of the string map that only the engine uses.
#ifndef QUON_LIB_STRMAP_H
#define QUON_LIB_STRMAP_H

#include "quon/lib/foundations.h"

// Sets the lookup and hit counters back to zero; NULL is ignored.
void quon_strmap_reset_counters(quon_strmap *map);

#endif
