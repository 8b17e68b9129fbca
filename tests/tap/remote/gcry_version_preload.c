/* Preloaded into zolt_remote by exports_test.sh: an object that links no
 * libgcrypt and calls gcry_check_version through an unversioned reference,
 * the way a plug-in built against the library's facade would. It prints
 * what it got on standard error as the program starts. */
#include <stdio.h>

const char *gcry_check_version(const char *required);

__attribute__((constructor)) static void report_version(void) {
    const char *version = gcry_check_version(NULL);
    fprintf(stderr, "preloaded gcry_check_version: %s\n", version ? version : "(none)");
}
