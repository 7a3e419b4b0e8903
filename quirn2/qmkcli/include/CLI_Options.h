/* The console program's option table, its settings record and the parsing
 * of the argument words (UTF-8 as given) into them. */
#ifndef CLI_OPTIONS_H
#define CLI_OPTIONS_H

#include <signal.h>
#include <stddef.h>
#include <stdint.h>

#include "OS_Error.h"

#define CLI_OPTION_ROWS 100

/* Option ids: a row's index in the table. Row 5 and rows 25 to 99 stay
 * empty. */
enum CLI_OptionId
{
    CLI_OPT_JOB = 0,
    CLI_OPT_INPUT = 1,
    CLI_OPT_OUTPUT = 2,
    CLI_OPT_VERSION = 3,
    CLI_OPT_HELP = 4,
    CLI_OPT_PRINT_DEVICES = 6,
    CLI_OPT_LIST_VIDEO_DIALOGS = 7,
    CLI_OPT_LIST_AUDIO_DIALOGS = 8,
    CLI_OPT_SHOW_VIDEO_DIALOG = 9,
    CLI_OPT_SHOW_AUDIO_DIALOG = 10,
    CLI_OPT_DURATION = 11,
    CLI_OPT_START_TIME = 12,
    CLI_OPT_END_TIME = 13,
    CLI_OPT_TITLE = 14,
    CLI_OPT_AUTHOR = 15,
    CLI_OPT_COPYRIGHT = 16,
    CLI_OPT_KEYWORDS = 17,
    CLI_OPT_DESCRIPTION = 18,
    CLI_OPT_RATING = 19,
    CLI_OPT_PROGRESS = 20,
    CLI_OPT_FULL_VERSION = 21,
    CLI_OPT_BATCH = 22,
    CLI_OPT_INFO = 23,
    CLI_OPT_IGNORE_BROADCAST_OUTPUT = 24
};

struct CLI_Option
{
    char longName[64];
    char shortName[12];
    int32_t argumentCount;
    char argumentText[512];
    char helpText[512];
};

extern CLI_Option CLI_OptionTable[CLI_OPTION_ROWS];

/* Device kinds of the settings. */
#define CLI_DEVICE_AUDIO 0
#define CLI_DEVICE_VIDEO 1

/* The process-wide settings, written by the parser and read by the runs.
 * Texts are owned copies. */
struct CLI_Settings
{
    char* jobPath;
    char* inputPath;
    char* outputPath;
    double startTime; /* seconds; -1.0 when not given */
    double endTime;
    double duration;
    bool startEndGiven; /* one flag for -st and -et */
    bool durationGiven;
    int32_t deviceKind;
    int64_t driverIndex;
    int64_t dialogIndex;
    bool listDevices;
    bool listDialogs;
    bool showDialog;
    bool clipInfoGiven;
    char* title;
    char* author;
    char* copyright;
    char* keywords;
    char* description;
    char* rating;
    bool progress;
    bool batch;
    bool info;
    bool ignoreBroadcastOutput;
    /* Set by the console-control handler on a signal. */
    volatile sig_atomic_t stopRequested;
    /* -version, -help or -fullversion was served: the program ends with 0
     * after releasing the engine. */
    bool exitRequested;
};

extern CLI_Settings CLI_CurrentSettings;

/* Frees the texts and puts every field back to its initial value. */
void CLI_ResetSettings(void);

/* How CLI_ParseTime reads a time word (-d, -st, -et): days, hours and
 * minutes optional, seconds with at most three decimals. */
#define CLI_TIME_FORM "[[[dd:]hh:]mm:]ss[.fff]"

/* Empties all rows. */
void CLI_ClearOptionTable(void);
/* Writes one row (texts cut to their fields). */
void CLI_AddOption(int id, const char* longName, const char* shortName, int32_t argumentCount,
                   const char* argumentText, const char* helpText);
/* Writes the 24 options. */
void CLI_BuildOptionTable(void);
/* The first row (in id order) whose long or else short name equals the word
 * exactly; -1 when none. An empty word matches the first empty row, 5. */
int CLI_FindOption(const char* word);

/* Parses argv[1..argc-1] into the settings; 0 or 1014 after printing the
 * reason and, for unknown words and missing arguments, the usage. */
OS_Error CLI_ParseArguments(int argc, char** argv);

/* 64-bit decimal conversion of the C run time; a result of 0 is accepted
 * only for exactly "0". */
bool CLI_ParseInteger(const char* word, int64_t* value);
/* [[[dd:]hh:]mm:]ss[.fff] into seconds. On failure *seconds is -1.0, or 0.0
 * for a word with a forbidden character (then without a message). */
bool CLI_ParseTime(const char* word, double* seconds);
/* The display form: [d:]hh:mm:ss, with ".mmm" when asked; cut to size. */
void CLI_FormatTime(double seconds, char* buffer, size_t size, bool withMilliseconds);

#endif /* CLI_OPTIONS_H */
