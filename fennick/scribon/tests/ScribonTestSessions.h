// Inner sessions that record what the output-session component asks of
// them, installed through the component's session maker.
#pragma once

#include <string>
#include <vector>

#include "AU_MMFOutputSession.h"
#include "AU_MP4HintedOutputSession.h"
#include "AU_RTPOutputSession.h"
#include "AU_SDPOutputSession.h"
#include "CFK_MediaTypes.h"
#include "CFK_Properties.h"
#include "CFK_SimpleOutputSession.h"

namespace sctest {

struct RecordedUnit {
    int64_t cts, dts;
    uint16_t flags;
    std::string bytes;
};

struct RecordedStream {
    AU_ESRecord record{};
    AU_DecoderInfo info{};
    std::string dsi;
    std::vector<RecordedUnit> units;
    // setPresentation calls as (skip, duration), with the units written
    // before each.
    std::vector<std::pair<int64_t, int64_t>> presentations;
    std::vector<size_t> unitsBeforePresentation;
    int64_t end = -1;  // the last setEnd
    bool closed = false;
};

// What the last made inner session saw; reset by install().
struct Recording {
    CFK_InnerSessionKind kind{};
    std::string name;
    bool hasName = false;
    AU_OutputSession* session = nullptr;  // valid until the component goes
    std::vector<RecordedStream> streams;
    uint8_t profiles[5] = {0, 0, 0, 0, 0};
    bool profilesSet = false;
    int64_t duration = -99;
    bool closed = false;
    OS_Error writeResult = 0;  // what every recorded writeAU answers
    int made = 0;
    // What an SDP-kind session held when it was closed.
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    std::string sessionName;
};

Recording& recording();
// Installs the recording maker (raw-file sessions stay real).
void install();
void uninstall();

// A property bag holding the pairs (values as text; "true"/"false" and
// numbers become booleans and integers; a leading ' keeps the rest as text).
CFK_Properties* makeBag(const std::vector<std::pair<std::string, std::string>>& entries);

// Stream formats as encoders deliver them.
CFK_StreamMediaType* streamFormat(int streamType, int oti, uint32_t timeScale, const std::string& dsi = "");

}  // namespace sctest
