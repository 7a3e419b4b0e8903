/* Usage and version texts of the console program. */
#include "CLI_Texts.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "CLI_Options.h"

#ifndef CLI_BUILD_COMMENT
#define CLI_BUILD_COMMENT "local build"
#endif

void CLI_PrintUsage(const char* programPath)
{
    const char* p = programPath ? programPath : "";
    printf("USAGE:\n");
    printf("  %s [INFO OPTIONS]\n", p);
    printf("  %s -j <jobfile> [INPUT] [DESTINATION] [OPTIONS]\n", p);
    printf("\n");
    printf("INPUT:\n");
    printf("  FILE: -i <filename|directory> [-st] [-et]\n");
    printf("\n");
    printf("DESTINATION:\n");
    printf("  Output File: -o  <filename|directory>\n");
    printf("\n");
    printf("OPTIONS IS ANY OF THE FOLLOWING:\n");
    printf("\n");
    printf("****** INFO *****  ***** INPUT OPTIONS ******  *** CLIP INFO ***\n");
    printf("-v Version         -d  Duration <time>         -t  Title\n");
    printf("-pd Print Devices  -st Start Time <time>       -a  Author\n");
    printf("                   -et End Time <time>         -c  Copyright\n");
    printf("                                               -k  Keywords\n");
    printf("                                               -de Description\n");
    printf("                                               -r  Rating\n");
    /* A time word is days, hours, minutes and seconds as CLI_ParseTime
     * reads them, not milliseconds; "<dd:hh:mm:ss>" suggested that every
     * field had to be given. The example is one the parser reads as
     * stated. */
    printf("\n");
    printf("<time>: " CLI_TIME_FORM ", days, hours and minutes optional (e.g. 1:02.5 is 62.5 seconds)\n");
    /* The lines above name only some options: every row of the option
     * table follows, so that no option the program takes goes unnamed. */
    printf("\n");
    printf("ALL OPTIONS:\n");
    for (int id = 0; id < CLI_OPTION_ROWS; ++id) {
        const CLI_Option& row = CLI_OptionTable[id];
        if (!row.longName[0])
            continue;
        std::string names = row.longName;
        if (strcmp(row.shortName, row.longName) != 0)
            names += std::string(", ") + row.shortName;
        if (row.argumentText[0])
            names += std::string(" ") + row.argumentText;
        else if (row.argumentCount > 0)
            names += " <text>";
        printf("  %-40s %s\n", names.c_str(), row.helpText);
    }
}

void CLI_PrintVersion(const char*)
{
    /* The major version: the version text up to its first point. */
    char major[sizeof(CLI_VERSION_TEXT)];
    snprintf(major, sizeof(major), "%s", CLI_VERSION_TEXT);
    char* point = strchr(major, '.');
    if (point)
        *point = '\0';
    printf("%s %s %s - (build#%d)\n\n", CLI_PRODUCT_NAME, CLI_POWERED_BY, major, CLI_BUILD_NUMBER);
}

void CLI_PrintFullVersion(const char* programPath)
{
    CLI_PrintVersion(programPath);
    printf("%s\n compiled %s %s\n tag %s\n comment %s", programPath ? programPath : "", __DATE__, __TIME__,
           CLI_SOURCE_TAG, CLI_BUILD_COMMENT);
}
