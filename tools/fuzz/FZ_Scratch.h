/* Scratch files of the fuzz targets, for readers that take a file name: one
 * folder per process under the temporary folder, removed when the process
 * ends. Targets write nowhere else. */
#ifndef FZ_SCRATCH_H
#define FZ_SCRATCH_H

#include <stddef.h>
#include <stdint.h>

#include <string>

/* The process's scratch folder, made on the first call; "" when it cannot
 * be made. */
const std::string& FZ_ScratchFolder();

/* Writes the bytes to the scratch file of that name (replacing it) and
 * returns its path, or "" when it cannot be written. */
std::string FZ_WriteScratchFile(const char* name, const uint8_t* data, size_t size);

/* Removes a file that FZ_WriteScratchFile made; "" is ignored. */
void FZ_RemoveScratchFile(const std::string& path);

#endif /* FZ_SCRATCH_H */
