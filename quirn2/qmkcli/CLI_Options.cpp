/* Option table, settings record and argument parsing of the console
 * program. */
#include "CLI_Options.h"

#include <inttypes.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "CLI_Texts.h"
#include "UT_TextCursor.h"

CLI_Option CLI_OptionTable[CLI_OPTION_ROWS];
CLI_Settings CLI_CurrentSettings = {
    nullptr, nullptr, nullptr, -1.0, -1.0, -1.0, false, false, CLI_DEVICE_AUDIO, -1, -1, false, false, false, false,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, false, false, false, false, 0, false};

namespace {

void copyField(char* field, size_t size, const char* text)
{
    snprintf(field, size, "%s", text ? text : "");
}

/* Replaces an owned text by a copy of the word. */
void storeText(char** field, const char* word)
{
    free(*field);
    *field = strdup(word);
}

void printCommandError(const char* reason, const char* word, const char* program)
{
    printf("Error: %s: \"%s\".\n", reason, word);
    CLI_PrintUsage(program);
}

/* Runs the table empty before main. */
struct TableClearer
{
    TableClearer() { CLI_ClearOptionTable(); }
} g_tableClearer;

} // namespace

void CLI_ResetSettings(void)
{
    CLI_Settings& s = CLI_CurrentSettings;
    char** texts[] = { &s.jobPath, &s.inputPath, &s.outputPath, &s.title, &s.author,
                       &s.copyright, &s.keywords, &s.description, &s.rating };
    for (char** text : texts) {
        free(*text);
        *text = nullptr;
    }
    s.startTime = s.endTime = s.duration = -1.0;
    s.startEndGiven = s.durationGiven = false;
    s.deviceKind = CLI_DEVICE_AUDIO;
    s.driverIndex = s.dialogIndex = -1;
    s.listDevices = s.listDialogs = s.showDialog = s.clipInfoGiven = false;
    s.progress = s.batch = s.info = s.ignoreBroadcastOutput = false;
    s.stopRequested = 0;
    s.exitRequested = false;
}

void CLI_ClearOptionTable(void) { memset(CLI_OptionTable, 0, sizeof(CLI_OptionTable)); }

void CLI_AddOption(int id, const char* longName, const char* shortName, int32_t argumentCount,
                   const char* argumentText, const char* helpText)
{
    if (id < 0 || id >= CLI_OPTION_ROWS)
        return;
    CLI_Option& row = CLI_OptionTable[id];
    copyField(row.longName, sizeof(row.longName), longName);
    copyField(row.shortName, sizeof(row.shortName), shortName);
    row.argumentCount = argumentCount;
    copyField(row.argumentText, sizeof(row.argumentText), argumentText);
    copyField(row.helpText, sizeof(row.helpText), helpText);
}

void CLI_BuildOptionTable(void)
{
    CLI_AddOption(0, "-job", "-j", 1, "<jobfile>", "specify job file (e.g. \"d:\\myjob.xml\")");
    CLI_AddOption(1, "-input", "-i", 1, "<inputName>", "specify input file name(e.g. \"d:\\movie.avi\")");
    CLI_AddOption(2, "-output", "-o", 1, "<outputName>", "specify output file (e.g. \"d:\\encoding_movie.mp4\")");
    CLI_AddOption(3, "-version", "-v", 0, "", "display version information");
    CLI_AddOption(4, "-help", "-h", 0, "", "show this help file");
    CLI_AddOption(6, "-pd", "-pd", 0, "", "Return the names of the available capture devices");
    CLI_AddOption(7, "-lvd", "-lvd", 1, "<driverIndex>", "list video device driver dialogs");
    CLI_AddOption(8, "-lad", "-lad", 1, "<driverIndex>", "list audio device driver dialogs");
    CLI_AddOption(9, "-dvd", "-dvd", 2, "<driverIndex> <dialogIndex>", "show video device driver dialog");
    CLI_AddOption(10, "-dad", "-dad", 2, "<driverIndex> <dialogIndex>", "show audio device driver dialog");
    /* The time words are read by CLI_ParseTime as days, hours, minutes and
     * seconds, never as milliseconds: job scripts rely on that reading, so
     * the placeholder shows it (the usage text gives an example). */
    CLI_AddOption(11, "-d", "-d", 1, "<" CLI_TIME_FORM ">", "encoding duration (only available for capture)");
    CLI_AddOption(12, "-st", "-st", 1, "<" CLI_TIME_FORM ">", "input file start time");
    CLI_AddOption(13, "-et", "-et", 1, "<" CLI_TIME_FORM ">", "input file end time");
    CLI_AddOption(14, "-title", "-t", 1, "", "Set the title in the encoded stream's clip info");
    CLI_AddOption(15, "-author", "-a", 1, "", "Set the author in the encoded stream's clip info");
    CLI_AddOption(16, "-copyright", "-c", 1, "", "Set the copyright in the encoded stream's clip info");
    CLI_AddOption(17, "-keywords", "-k", 1, "", "Set the keywords in the encoded stream's clip info");
    CLI_AddOption(18, "-description", "-de", 1, "", "Set the description in the encoded stream's clip info");
    CLI_AddOption(19, "-rating", "-r", 1, "", "Set the rating in the encoded stream's clip info");
    CLI_AddOption(20, "-progress", "-progress", 0, "", "display encoding progress");
    CLI_AddOption(21, "-fullversion", "-fv", 0, "", "display full version information");
    CLI_AddOption(22, "-batch", "-batch", 0, "", "run in batch mode");
    CLI_AddOption(23, "-info", "-info", 0, "", "display information about a job");
    CLI_AddOption(24, "-ignorebroadcastoutput", "-ib", 0, "", "ignore broadcast output (if present in job)");
}

int CLI_FindOption(const char* word)
{
    if (!word)
        return -1;
    for (int id = 0; id < CLI_OPTION_ROWS; ++id) {
        if (strcmp(word, CLI_OptionTable[id].longName) == 0 || strcmp(word, CLI_OptionTable[id].shortName) == 0)
            return id;
    }
    return -1;
}

bool CLI_ParseInteger(const char* word, int64_t* value)
{
    if (!word || !value)
        return false;
    const int64_t result = strtoll(word, nullptr, 10);
    if (result == 0 && strcmp(word, "0") != 0)
        return false;
    *value = result;
    return true;
}

bool CLI_ParseTime(const char* word, double* seconds)
{
    if (!seconds)
        return false;
    *seconds = -1.0;
    if (!word)
        return false;
    bool seenPoint = false;
    int colons = 0;
    for (const char* p = word; *p; ++p) {
        if (*p == '.') {
            seenPoint = true;
        } else if (*p == ':') {
            if (seenPoint) {
                *seconds = 0.0;
                return false;
            }
            ++colons;
        } else if (*p < '0' || *p > '9') {
            *seconds = 0.0;
            return false;
        }
    }
    if (colons > 3)
        return false;

    double fields[4] = { 0.0, 0.0, 0.0, 0.0 }; /* days, hours, minutes, seconds */
    UT_TextCursor cursor;
    cursor.init(word);
    for (int f = 3 - colons; f < 4; ++f) {
        fields[f] = cursor.parseNumber();
        cursor.matchChar(':');
    }
    const double days = fields[0], hours = fields[1], minutes = fields[2], secs = fields[3];
    if (days > 1024) {
        printf("max days is 1024\n");
        return false;
    }
    if (hours > 32000) {
        printf("max hours is 32000\n");
        return false;
    }
    if (minutes > 1000000) {
        printf("max minutes is 1000000\n");
        return false;
    }
    if (secs > 100000000) {
        printf("max seconds is 100000000\n");
        return false;
    }
    /* At most millisecond precision. The digits are summed in binary
     * fractions, so "1.234" reads 1.2340000000000002: a tolerance far below
     * a millisecond keeps such words valid. */
    const double milliseconds = secs * 1000.0;
    if (fabs(milliseconds - nearbyint(milliseconds)) > 1e-6) {
        printf("max fraction of second is 999\n");
        return false;
    }
    *seconds = ((days * 24 + hours) * 60 + minutes) * 60 + secs;
    return true;
}

void CLI_FormatTime(double seconds, char* buffer, size_t size, bool withMilliseconds)
{
    if (!buffer || size == 0)
        return;
    const int64_t days = static_cast<int64_t>(seconds / 86400);
    /* 5 microseconds are added before truncation. */
    int64_t rest = static_cast<int64_t>((seconds - static_cast<double>(days) * 86400) * 1000000 + 5);
    const int hours = static_cast<int>(rest / 3600000000LL);
    rest %= 3600000000LL;
    const int minutes = static_cast<int>(rest / 60000000LL);
    rest %= 60000000LL;
    const int secs = static_cast<int>(rest / 1000000LL);
    rest %= 1000000LL;
    const int millis = static_cast<int>((rest * 1000) / 1000000LL);
    const int d = static_cast<int>(days);
    if (!withMilliseconds) {
        if (days > 0)
            snprintf(buffer, size, "%d:%.2d:%.2d:%.2d", d, hours, minutes, secs);
        else if (hours > 0)
            snprintf(buffer, size, "%.2d:%.2d:%.2d", hours, minutes, secs);
        else if (minutes > 0)
            snprintf(buffer, size, "00:%.2d:%.2d", minutes, secs);
        else if (secs > 0)
            snprintf(buffer, size, "00:00:%.2d", secs);
        else
            snprintf(buffer, size, "00:00:00");
    } else {
        if (days > 0)
            snprintf(buffer, size, "%d:%.2d:%.2d:%.2d.%03d", d, hours, minutes, secs, millis);
        else if (hours > 0)
            snprintf(buffer, size, "%.2d:%.2d:%.2d.%03d", hours, minutes, secs, millis);
        else if (minutes > 0)
            snprintf(buffer, size, "00:%.2d:%.2d.%03d", minutes, secs, millis);
        else if (secs > 0)
            snprintf(buffer, size, "00:00:%d.%03d", secs, millis);
        else
            snprintf(buffer, size, "00:00:00.%03d", millis);
    }
}

OS_Error CLI_ParseArguments(int argc, char** argv)
{
    CLI_Settings& s = CLI_CurrentSettings;
    const char* program = (argc > 0 && argv[0]) ? argv[0] : "";
    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
        if (!word)
            continue;
        const int id = CLI_FindOption(word);
        if (id < 0) {
            printCommandError("invalid command", word, program);
            return OS_ERR_BAD_PARAMETER;
        }
        if (i >= argc - CLI_OptionTable[id].argumentCount) {
            printCommandError("missing parameters for this command", word, program);
            return OS_ERR_BAD_PARAMETER;
        }
        const char* first = CLI_OptionTable[id].argumentCount > 0 ? argv[i + 1] : nullptr;
        const char* second = CLI_OptionTable[id].argumentCount > 1 ? argv[i + 2] : nullptr;
        i += CLI_OptionTable[id].argumentCount;
        switch (id) {
        case CLI_OPT_JOB:
            storeText(&s.jobPath, first);
            break;
        case CLI_OPT_INPUT:
            storeText(&s.inputPath, first);
            break;
        case CLI_OPT_OUTPUT:
            storeText(&s.outputPath, first);
            break;
        /* These three are served at once, in argument order: later words are
         * never looked at. The caller releases the engine and ends with 0. */
        case CLI_OPT_VERSION:
            CLI_PrintVersion(program);
            s.exitRequested = true;
            return 0;
        case CLI_OPT_HELP:
            CLI_PrintUsage(program);
            s.exitRequested = true;
            return 0;
        case CLI_OPT_FULL_VERSION:
            CLI_PrintFullVersion(program);
            s.exitRequested = true;
            return 0;
        case CLI_OPT_PRINT_DEVICES:
            s.listDevices = true;
            break;
        case CLI_OPT_LIST_VIDEO_DIALOGS:
        case CLI_OPT_LIST_AUDIO_DIALOGS:
            s.listDialogs = true;
            s.deviceKind = id == CLI_OPT_LIST_VIDEO_DIALOGS ? CLI_DEVICE_VIDEO : CLI_DEVICE_AUDIO;
            if (!CLI_ParseInteger(first, &s.driverIndex))
                s.driverIndex = -1;
            break;
        case CLI_OPT_SHOW_VIDEO_DIALOG:
        case CLI_OPT_SHOW_AUDIO_DIALOG:
            s.showDialog = true;
            s.deviceKind = id == CLI_OPT_SHOW_VIDEO_DIALOG ? CLI_DEVICE_VIDEO : CLI_DEVICE_AUDIO;
            if (!CLI_ParseInteger(first, &s.driverIndex))
                s.driverIndex = -1;
            if (!CLI_ParseInteger(second, &s.dialogIndex))
                s.dialogIndex = -1;
            break;
        case CLI_OPT_DURATION:
            if (!CLI_ParseTime(first, &s.duration)) {
                printf("Error in duration value\n");
                return OS_ERR_BAD_PARAMETER;
            }
            s.durationGiven = true;
            break;
        case CLI_OPT_START_TIME:
            if (!CLI_ParseTime(first, &s.startTime)) {
                printf("Error in start time value\n");
                return OS_ERR_BAD_PARAMETER;
            }
            s.startEndGiven = true;
            break;
        case CLI_OPT_END_TIME:
            if (!CLI_ParseTime(first, &s.endTime)) {
                printf("Error in end time value\n");
                return OS_ERR_BAD_PARAMETER;
            }
            s.startEndGiven = true;
            break;
        case CLI_OPT_TITLE:
        case CLI_OPT_AUTHOR:
        case CLI_OPT_COPYRIGHT:
        case CLI_OPT_KEYWORDS:
        case CLI_OPT_DESCRIPTION:
        case CLI_OPT_RATING: {
            char** fields[] = { &s.title, &s.author, &s.copyright, &s.keywords, &s.description, &s.rating };
            s.clipInfoGiven = true;
            storeText(fields[id - CLI_OPT_TITLE], first);
            break;
        }
        case CLI_OPT_PROGRESS:
            s.progress = true;
            break;
        case CLI_OPT_BATCH:
            s.batch = true;
            break;
        case CLI_OPT_INFO:
            s.info = true;
            break;
        case CLI_OPT_IGNORE_BROADCAST_OUTPUT:
            s.ignoreBroadcastOutput = true;
            break;
        default: /* row 5: the empty word */
            break;
        }
    }
    if (s.startEndGiven && s.durationGiven && s.endTime > -1.0 && s.duration > -1.0) {
        printf("Error: Input file end time (-et) and duration (-d) cannot be used simultaneously.\n");
        return OS_ERR_BAD_PARAMETER;
    }
    return 0;
}
