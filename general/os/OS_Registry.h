/* Registry stand-in: a key is a folder under the registry root (the
 * configuration key "registry.root", default /var/lib/tessaro/registry),
 * its path the key's backslash-separated name; a text value is a file of
 * the value's name holding the text. Programs of different accounts meet
 * here: give the key folder mode 1777 when they run under different
 * accounts. */
#ifndef OS_REGISTRY_H
#define OS_REGISTRY_H

#include <stddef.h>
#include <sys/types.h>

#include "OS_Error.h"

#ifdef __cplusplus
extern "C" {
#endif

#define OS_REGISTRY_DEFAULT_ROOT "/var/lib/tessaro/registry"

/* Test-only: another root (null returns to the configured one). */
void OS_RegistrySetRootForTest(const char* root);
/* The root in use (the test root, else the configured one). */
const char* OS_RegistryGetRoot(void);
/* Creates the key's folders: 0, 1014 for a bad name, 1011 when they cannot
 * be made. */
OS_Error OS_RegistryCreateKey(const char* key);
/* Writes the value through a temporary file renamed into place: 0, 1014
 * for a bad name (a name with '/' or ".."), 1011. */
OS_Error OS_RegistrySetString(const char* key, const char* name, const char* text);
/* Reads a value into out (cut to size - 1 characters, terminated); 0,
 * 1007 when key or value is missing, 1014, 1012. *owner (may be null)
 * receives the file's owner. */
OS_Error OS_RegistryGetString(const char* key, const char* name, char* out, size_t size, uid_t* owner);
/* 0, 1007 when absent, 1014, 1011. */
OS_Error OS_RegistryDeleteValue(const char* key, const char* name);
/* The index-th value name in name order: 0, 1015 past the end, 1007
 * without the key. */
OS_Error OS_RegistryEnumValue(const char* key, int index, char* name, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* OS_REGISTRY_H */
