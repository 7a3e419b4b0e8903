/* Result codes used by the framework and its components. */
#ifndef FK_RESULTS_H
#define FK_RESULTS_H

#include "OS_Error.h"

/* The COM "no such interface" result: the out pointer is null. */
#define FK_E_NOINTERFACE ((OS_Error)0x80004002u)

/* Framework family. */
#define FK_ERR_FORMAT_NOT_ACCEPTED ((OS_Error)0xF0006)
#define FK_ERR_PIXEL_FORMAT ((OS_Error)0xF0008)
#define FK_ERR_WRONG_STATE ((OS_Error)0xF0009)
#define FK_ERR_BUSY ((OS_Error)0xF000C)
#define FK_ERR_PASS_MODE ((OS_Error)0xF0011)
#define FK_ERR_NO_VIDEO_INTERFACE ((OS_Error)0xF0012)
#define FK_ERR_NOT_A_GRAPH_ELEMENT ((OS_Error)0xF0015)
#define FK_ERR_SAMPLE_FORMAT ((OS_Error)0xF0017)

/* Encoder and partner-output family. */
#define FK_ERR_NO_FILE_NAME ((OS_Error)0xF0003)
#define FK_ERR_OUTPUT_TYPE ((OS_Error)0xF0013)
#define FK_ERR_PARTNER_JOB ((OS_Error)0xF0018)
#define FK_ERR_PARTNER_FILE ((OS_Error)0xF0019)
#define FK_ERR_PARTNER_SERVER ((OS_Error)0xF001A)
#define FK_ERR_PARTNER_AUTHENTICATION ((OS_Error)0xF001B)
#define FK_ERR_PARTNER_HOST ((OS_Error)0xF001C)

#endif /* FK_RESULTS_H */
