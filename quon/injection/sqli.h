// The SQL-injection detector as the engine calls it. Its records and
// operations are part of the library's public header; the URL check includes
// this header to name the detector it relies on.
#ifndef QUON_INJECTION_SQLI_H
#define QUON_INJECTION_SQLI_H

#include "quon/injection/injection.h"

#endif
