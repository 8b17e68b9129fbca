// What tests and tools ask of the category loaders beyond the public
// operations.
#ifndef QUON_CORE_CATEGORIES_H
#define QUON_CORE_CATEGORIES_H

#include "quon/core/quon.h"

// Loads a category list file as quon_load_category_list_file does and
// reports both counts, which its result folds into one number. 0, or -1
// (counts 0) for bad arguments, a file that cannot be opened or a load after
// switch-in.
int quon_load_category_list_counts(quon_module *module, const char *path, uint32_t category,
                                   int *added, int *bad);

#endif
