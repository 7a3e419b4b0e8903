/* The console program's requests to the engine: capture devices, driver
 * dialogs, the job summary and the runs. */
#ifndef CLI_REQUESTS_H
#define CLI_REQUESTS_H

#include <string>
#include <vector>

#include "IQN_Engine.h"

/* "** Video capture devices:" and "** Audio capture devices:" with one
 * "\t[index][name]" line per device; 0 or the engine's error. */
OS_Error CLI_ListCaptureDevices(IQN_Engine* engine);
/* The dialogs of the settings' device; 0 or the engine's error. */
OS_Error CLI_ListDriverDialogs(IQN_Engine* engine);
/* The engine's showDeviceDialog for the settings' device and dialog. */
OS_Error CLI_ShowDriverDialog(IQN_Engine* engine);
/* The job summary as a small XML document on standard output; 0, the
 * loader's code (nothing printed), or the first failing call's code. */
OS_Error CLI_PrintJobInfo(IQN_Engine* engine, const char* jobPath);

/* True when the path names an existing directory. */
bool CLI_IsDirectory(const char* path);
/* One job, or the same job over every media file of the input directory. */
OS_Error CLI_RunJob(IQN_Engine* engine, const char* jobPath);
OS_Error CLI_RunDirectory(IQN_Engine* engine, const char* jobPath);

/* Puts the input's file name (after its last '/') into the directory; an
 * empty directory leaves the bare file name. */
void CLI_MakeOutputName(std::string& name, const char* directory);
/* Replaces the name's extension (in its last path component) with the
 * file extension of the job's export type; 0. */
OS_Error CLI_ApplyExportExtension(std::string& name, IQN_Engine* engine, const char* jobPath);
/* The same with the job already loaded (none: no extension). */
OS_Error CLI_ApplyExportExtension(std::string& name, IQN_Engine* engine, IQN_Job* job);
/* Appends the directory's files whose names end with the extension, in
 * any case, sorted by name; true. */
bool CLI_FindInputFiles(const char* directory, const char* extension, std::vector<std::string>& files);
/* The names (without the directory) of the directory's sound and video
 * files that no extension of the batch takes, in alphabetical order
 * whatever the case; pictures, text and other files are not named. */
std::vector<std::string> CLI_FindLeftOutMediaFiles(const char* directory);

/* The program: parses, serves the request and reports the engine's
 * messages; the process exit code (0, 1014, or 1). */
int CLI_Main(int argc, char** argv);

#endif /* CLI_REQUESTS_H */
