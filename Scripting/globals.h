/* The global namespace of the standalone interpreter. */
#ifndef SCRIPTING_GLOBALS_H
#define SCRIPTING_GLOBALS_H

#include <vexa/vexa.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The sqlite module hash. */
vxRef vxInitSqliteLib(vxContext* c);

/* The core built-ins as global names, then "print", "utf8", "math", "bits",
 * "io", "thread" and "sqlite". The hash is kept alive for the process. */
vxRef vxStandaloneNamespace(vxContext* c);

#ifdef __cplusplus
}
#endif

#endif
