/* Compatible-player table of the status link. */
#include "CQN_PlayerTable.h"

#include <string.h>
#include <strings.h>

#include <algorithm>

namespace {

enum Player
{
    P3GP5,
    PISMA,
    PBQ7,
    PBQ8,
    PB1,
    PBQ10
};

const char* const kIdentifiers[] = {"3gp5", "isma", "bq7", "bq8", "b1", "bq10"};

struct Row
{
    const char* codecId;
    bool video;
    std::vector<int> players;
};

const Row kRows[] = {
    {"amrnb", false, {P3GP5}},
    {"aac", false, {P3GP5, PISMA}},
    {"h263", true, {P3GP5, PISMA}},
    {"mp4sp", true, {P3GP5, PISMA}},
    {"bx8", true, {PBQ8, PB1, PBQ10}},
    {"bx9", true, {PB1, PBQ10}},
    {"bx10", true, {PBQ10}},
    {"bexaAudio", false, {PBQ7, PBQ8, PB1, PBQ10}},
    {"amrwb", false, {}},
    {"aacPlus", false, {}},
    {"enhancedAacPlus", false, {}},
    {"qcep", false, {}},
    {"mp3", false, {}},
    {"h264", true, {}},
};

} // namespace

CQN_PlayerTable::CQN_PlayerTable()
{
    for (int i = 0; i < 6; ++i)
        m_players[i] = kIdentifiers[i];
}

bool CQN_PlayerTable::getList(const char* codecId, bool video, std::vector<const char*>* players) const
{
    players->clear();
    if (!codecId)
        return false;
    for (const Row& row : kRows) {
        if (row.video == video && strcmp(row.codecId, codecId) == 0) {
            for (int p : row.players)
                players->push_back(m_players[p]);
            return true;
        }
    }
    return false;
}

void CQN_PlayerTable::select(bool doAudio, bool doVideo, const char* audioCodecId, const char* videoCodecId,
                             std::string* target, std::string* compatible) const
{
    std::vector<const char*> videoList, audioList, chosen;
    const bool hasVideoList = getList(videoCodecId, true, &videoList);
    const bool hasAudioList = getList(audioCodecId, false, &audioList);
    if (doVideo && doAudio) {
        if (hasVideoList)
            for (const char* p : videoList)
                if (std::find(audioList.begin(), audioList.end(), p) != audioList.end())
                    chosen.push_back(p);
    } else if (doVideo) {
        if (hasVideoList)
            chosen = videoList;
    } else if (doAudio) {
        if (hasAudioList)
            chosen = audioList;
    }
    target->assign(chosen.empty() ? "" : chosen.front());
    compatible->clear();
    for (size_t i = 0; i < chosen.size(); ++i) {
        if (i)
            *compatible += ", ";
        *compatible += chosen[i];
    }
}
