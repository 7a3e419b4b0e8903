/* Players that can play a stream, by the codec ID of stream 0. Each player
 * identifier is one shared entry, so lists intersect by identity. */
#ifndef CQN_PLAYERTABLE_H
#define CQN_PLAYERTABLE_H

#include <string>
#include <vector>

class CQN_PlayerTable
{
public:
    CQN_PlayerTable();
    /* The players of the codec ID (audio or video table); false when the
     * ID has no list, true with a possibly empty list. */
    bool getList(const char* codecId, bool video, std::vector<const char*>* players) const;
    /* The selection of the compatible-player rule for the stream-0 IDs:
     * target (first entry) and the entries joined by ", ". */
    void select(bool doAudio, bool doVideo, const char* audioCodecId, const char* videoCodecId,
                std::string* target, std::string* compatible) const;

private:
    const char* m_players[6];
};

#endif /* CQN_PLAYERTABLE_H */
