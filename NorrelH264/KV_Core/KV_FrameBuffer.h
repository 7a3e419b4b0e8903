// Short-term reference store of one slice band: a sliding window of numRef
// references, most recent first, plus the slot the current picture is
// reconstructed into. Publishes plane origins by reference index.
#pragma once
#include <cstdint>

struct Frame {
    int usedAsReference = 0;
    int pictureNumber = -1;
    int reserved = 0;
    int longTermIndex = -1;
    uint8_t* luma = nullptr;       // 16 (4) sub-sample planes
    uint8_t* u = nullptr;
    uint8_t* v = nullptr;
    uint8_t* topField = nullptr;
    uint8_t* bottomField = nullptr;
};

class KV_FrameBuffer {
public:
    KV_FrameBuffer(int numRef, int width, int bandHeight, int lumaPlaneSize, int fieldLumaPlaneSize,
                   int chromaPlaneSize, int halfPelOnly, int interlace, uint8_t* lumaBuffers[2]);
    ~KV_FrameBuffer();
    KV_FrameBuffer(const KV_FrameBuffer&) = delete;
    KV_FrameBuffer& operator=(const KV_FrameBuffer&) = delete;
    bool isValid() const { return m_valid; }

    void add_frame(int pictureNumber, bool removeSameNumber, bool slidingWindow, int ignored);
    void remove_short_term(int pictureNumber);
    void setFrames();
    void updateReferences(uint8_t** y, uint8_t** u, uint8_t** v);
    void setReferences();

    int slotCount() const { return m_slotCount; }
    int shortTermCount() const { return m_shortTermCount; }
    const Frame* slot(int i) const { return m_slots[i]; }
    uint8_t* lumaRef(int i) const { return m_lumaList[i]; }
    uint8_t* uRef(int i) const { return m_uList[i]; }
    uint8_t* vRef(int i) const { return m_vList[i]; }
    int lumaPitch() const { return m_lumaPitch; }
    int chromaPitch() const { return m_width / 2 + 16; }

private:
    uint8_t* lumaOrigin(const Frame* f) const { return f->luma + 32 * m_lumaPitch + 16; }
    uint8_t* chromaOrigin(uint8_t* plane) const {
        return plane + (m_interlace < 3 ? 17 : 18) * (m_width / 2 + 16) + 8;
    }

    bool m_valid = false;
    int m_slotCount;
    int m_shortTermCount = 0;
    Frame** m_slots = nullptr;
    bool* m_owned = nullptr;
    int m_width, m_bandHeight, m_lumaPitch, m_halfPelOnly, m_interlace;
    uint8_t** m_lumaList = nullptr;
    uint8_t** m_uList = nullptr;
    uint8_t** m_vList = nullptr;
};
