/* The pictures of an MPEG-2 or H.264 video stream as its own bytes say:
 * where each begins and its place in presentation order. A PES carries a
 * time stamp only for the picture that begins in it first, and a
 * multiplexer may leave a picture without any (a program stream's pack
 * that holds the starts of two); the file source's time line counts
 * pictures between time stamps by these, and puts back a picture's
 * damaged presentation time from its order. */
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace ds {

/* A picture (a frame, or a field pair) as the stream orders it. */
struct DS_MpegPicture {
    /* The stretch its order counts in (an MPEG-2 group of pictures; H.264
     * pictures from one IDR picture to the next), -1 when the stream does
     * not say the picture's order. */
    int32_t period = -1;
    /* Its place in presentation order within the stretch: MPEG-2's
     * temporal reference, H.264's picture order count (or its decoding
     * order where that is the presentation order). */
    int32_t order = 0;

    bool operator==(const DS_MpegPicture&) const = default;
};

/* Reads one video stream's elementary stream bytes in file order. Which
 * coding it is shows in its first sequence header (MPEG-1/2) or sequence
 * parameter set (H.264); until then, and for other codings, it finds
 * nothing. */
class DS_PictureReader {
public:
    /* A picture begins: at the unit the caller named when feeding the byte
     * its start code begins at. */
    using Found = std::function<void(int64_t unit, const DS_MpegPicture& picture)>;
    explicit DS_PictureReader(Found found) : m_found(std::move(found)) {}

    void feed(const uint8_t* data, size_t size, int64_t unit);
    /* The stream has ended: the last unit read is whole. */
    void finish();
    /* The unit where the start code being read began, which its picture
     * will name; -1 when none is being read. */
    int64_t openUnit() const { return m_open ? m_unit : -1; }

private:
    enum Coding { Unknown, Mpeg2, H264 };
    struct Sps {
        int log2MaxFrameNum = 4, pocType = 0, log2MaxPocLsb = 4;
        bool frameMbsOnly = true, separateColourPlane = false;
    };

    void unitEnds();
    void startCode(uint8_t code, int64_t unit);
    void mpeg2Unit();
    void h264Unit();
    void emit(int32_t period, int32_t order);

    Found m_found;
    Coding m_coding = Unknown;
    int m_zeros = 0; /* zero bytes just read, up to 2 */
    bool m_afterPrefix = false;
    /* The unit being read: its start code and first bytes. */
    bool m_open = false;
    uint8_t m_code = 0;
    int64_t m_unit = -1;
    std::vector<uint8_t> m_bytes;
    size_t m_want = 0;
    /* MPEG-2 */
    int32_t m_period = -1;
    int m_lastReference = -1;
    /* H.264 */
    std::map<int, Sps> m_sps;
    std::map<int, int> m_pps; /* pps id -> its sps id */
    int64_t m_prevPocMsb = 0, m_prevPocLsb = 0;
    int32_t m_decoded = 0; /* pictures since the IDR picture, for order in decoding order */
    bool m_lastField = false, m_lastBottom = false, m_lastSecond = false;
    int m_lastFrameNum = -1;
};

} // namespace ds
