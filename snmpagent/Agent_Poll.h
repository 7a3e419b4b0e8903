/* The agent's side of the status link: the value record one producer's
 * answer fills, the reply parser, and the constants of the link. Free of
 * SNMP types, so that a parser-only program can include it. */
#ifndef AGENT_POLL_H
#define AGENT_POLL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The key every producer registers under and the agent's own value. */
#define AGENT_KEY "SOFTWARE\\Tessaro\\QN_Agent\\CurrentVersion"
#define AGENT_CLIENT_PORT_VALUE "client_port"
#define AGENT_SERVER_PREFIX "server."
#define AGENT_MUTEX_NAME "QN_Agent_dll"

/* The agent binds the first free loopback port of 5345..9000; producers
 * serve from 5446..10000 (their own search range). */
#define AGENT_FIRST_CLIENT_PORT 5345u
#define AGENT_LAST_CLIENT_PORT 9000u
#define AGENT_FIRST_PRODUCER_PORT 5446u
#define AGENT_LAST_PRODUCER_PORT 10000u

#define AGENT_MAX_PORTS 100
#define AGENT_PERIOD_MS 1000u
#define AGENT_ANSWER_WAIT_MS 1000u
#define AGENT_REPLY_SIZE 5000
#define AGENT_TEXT_SIZE 512
#define AGENT_STREAM_COUNT 8

typedef struct Agent_StreamValues {
    char audioCodecName[AGENT_TEXT_SIZE];
    char audioCodecID[AGENT_TEXT_SIZE];
    uint32_t audioBitRate;
    uint32_t audioFrequency;
    uint32_t audioLatency;
    uint32_t audioCPU;
    char videoCodecName[AGENT_TEXT_SIZE];
    char videoCodecID[AGENT_TEXT_SIZE];
    uint32_t videoTargetBitRate;
    uint32_t videoBitRate;
    uint32_t videoLatency;
    uint32_t videoCPU;
    uint32_t videoQualityIndex;
    uint32_t videoFpsAverage;
    uint32_t videoFpsMax;
    uint32_t videoFpsMin;
} Agent_StreamValues;

/* One producer's values, in the order of its status text; the 142 table
 * columns point into it field by field. */
typedef struct Agent_ValueRecord {
    uint32_t cpuUsage;
    char inputFile[AGENT_TEXT_SIZE];
    char audioDevice[AGENT_TEXT_SIZE];
    char videoDevice[AGENT_TEXT_SIZE];
    char targetPlayer[AGENT_TEXT_SIZE];
    char compatiblePlayers[AGENT_TEXT_SIZE];
    char outputFile[AGENT_TEXT_SIZE];
    char outputStream[AGENT_TEXT_SIZE];
    char outputSdpFile[AGENT_TEXT_SIZE];
    char clipDuration[AGENT_TEXT_SIZE];
    char timeStamp[AGENT_TEXT_SIZE];
    uint32_t clipSize;
    uint32_t totalBitRate;
    uint32_t streamCount;
    Agent_StreamValues streams[AGENT_STREAM_COUNT];
} Agent_ValueRecord;

/* Stores the fields of one zero-terminated status text into values; every
 * field the text does not reach becomes 0 or empty. A text longer than 511
 * characters is cut, a number beyond 32 bits saturates at 4294967295.
 * Reads nothing past the text's zero; no result. */
void Agent_ParseReply(const char* text, Agent_ValueRecord* values);

/* Every number 0 and every text empty. */
void Agent_ClearValues(Agent_ValueRecord* values);

#ifdef __cplusplus
}
#endif

#endif /* AGENT_POLL_H */
