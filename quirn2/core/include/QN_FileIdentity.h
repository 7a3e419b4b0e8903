/* Whether two paths name one file, whatever their spelling: the check that
 * keeps a job's output from being written over its input. */
#ifndef QN_FILEIDENTITY_H
#define QN_FILEIDENTITY_H

#include <string>

/* The absolute path with every symbolic link, ".", ".." and doubled "/" of
 * its existing part resolved; the part that does not exist yet is
 * normalised as text. Relative paths start at the current directory. An
 * empty text for an empty path. */
std::string QN_CanonicalPath(const char* path);

/* True when writing to output would write to the file input names: both
 * exist and are the same file (device and inode: another spelling, a
 * symbolic or a hard link), or, where one does not exist, their canonical
 * paths are equal. When true and reason is given, *reason receives one
 * line saying how the two names meet. */
bool QN_SameFile(const char* input, const char* output, std::string* reason);

#endif /* QN_FILEIDENTITY_H */
