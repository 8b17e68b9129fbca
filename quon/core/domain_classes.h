// What the engine asks of a domain classifier beyond the public operations.
#ifndef QUON_CORE_DOMAIN_CLASSES_H
#define QUON_CORE_DOMAIN_CLASSES_H

#include "quon/core/quon.h"

// True when the classifier holds at least one entry; false for NULL.
bool quon_domain_classes_has_entries(const quon_domain_classes *classes);

#endif
