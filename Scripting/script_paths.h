/* The core library's path access rules, as the C modules see them. */
#ifndef SCRIPTING_SCRIPT_PATHS_H
#define SCRIPTING_SCRIPT_PATHS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Resolves the path and checks it against the write (write != 0) or read
 * allow-list. On success copies the resolved path into out (size n) and
 * returns 1; returns 0 when it is not allowed (or does not fit). Never
 * raises: safe to call from code that long-jumps afterwards. */
int vxScriptPathAllowed(const char* path, int write, char* out, size_t n);

/* Logs a refused database open at class vexa, priority alert. */
void vxLogSqliteDenied(const char* path);

#ifdef __cplusplus
}
#endif

#endif
