/* The status text parser. The producer writes every field followed by ':',
 * texts between double quotation marks without escaping; the parser skips
 * separators by count rather than checking them, so a malformed text is
 * read as far as it goes and never past its end. */
#include "Agent_Poll.h"

#include <string.h>

#include <initializer_list>

#include "UT_TextCursor.h"

namespace {

void readNumber(UT_TextCursor& cursor, uint32_t* field)
{
    *field = cursor.parseUnsigned();
    cursor.take(nullptr, 1);
}

void readText(UT_TextCursor& cursor, char* field)
{
    cursor.take(nullptr, 1);
    UT_TextSpan span{};
    cursor.skipTo(&span, '"');
    const int length = span.length < AGENT_TEXT_SIZE - 1 ? span.length : AGENT_TEXT_SIZE - 1;
    memcpy(field, span.text, static_cast<size_t>(length));
    field[length] = 0;
    cursor.take(nullptr, 2);
}

} // namespace

extern "C" void Agent_ClearValues(Agent_ValueRecord* values)
{
    memset(values, 0, sizeof *values);
}

extern "C" void Agent_ParseReply(const char* text, Agent_ValueRecord* values)
{
    UT_TextCursor cursor;
    cursor.init(text);
    readNumber(cursor, &values->cpuUsage);
    char* const texts[] = {values->inputFile,    values->audioDevice,       values->videoDevice,
                           values->targetPlayer, values->compatiblePlayers, values->outputFile,
                           values->outputStream, values->outputSdpFile,     values->clipDuration,
                           values->timeStamp};
    for (char* field : texts)
        readText(cursor, field);
    readNumber(cursor, &values->clipSize);
    readNumber(cursor, &values->totalBitRate);
    readNumber(cursor, &values->streamCount);
    for (Agent_StreamValues& s : values->streams) {
        readText(cursor, s.audioCodecName);
        readText(cursor, s.audioCodecID);
        for (uint32_t* n : {&s.audioBitRate, &s.audioFrequency, &s.audioLatency, &s.audioCPU})
            readNumber(cursor, n);
        readText(cursor, s.videoCodecName);
        readText(cursor, s.videoCodecID);
        for (uint32_t* n : {&s.videoTargetBitRate, &s.videoBitRate, &s.videoLatency, &s.videoCPU,
                            &s.videoQualityIndex, &s.videoFpsAverage, &s.videoFpsMax, &s.videoFpsMin})
            readNumber(cursor, n);
    }
}
