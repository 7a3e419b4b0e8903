#include "KV_FrameBuffer.h"

#include <cstdlib>
#include <new>

KV_FrameBuffer::KV_FrameBuffer(int numRef, int width, int bandHeight, int lumaPlaneSize, int fieldLumaPlaneSize,
                               int chromaPlaneSize, int halfPelOnly, int interlace, uint8_t* lumaBuffers[2])
    : m_slotCount(numRef + 1), m_width(width), m_bandHeight(bandHeight), m_lumaPitch(width + 32),
      m_halfPelOnly(halfPelOnly), m_interlace(interlace) {
    const size_t planes = halfPelOnly ? 4 : 16;
    m_slots = static_cast<Frame**>(std::calloc(m_slotCount, sizeof(Frame*)));
    m_owned = static_cast<bool*>(std::calloc(m_slotCount, sizeof(bool)));
    m_lumaList = static_cast<uint8_t**>(std::calloc(m_slotCount, sizeof(uint8_t*)));
    m_uList = static_cast<uint8_t**>(std::calloc(m_slotCount, sizeof(uint8_t*)));
    m_vList = static_cast<uint8_t**>(std::calloc(m_slotCount, sizeof(uint8_t*)));
    if (!m_slots || !m_owned || !m_lumaList || !m_uList || !m_vList) return;
    for (int i = 0; i < m_slotCount; ++i) {
        Frame* f = new (std::nothrow) Frame();
        if (!f) return;
        m_slots[i] = f;
        if (lumaBuffers && i < 2 && lumaBuffers[i]) {
            f->luma = lumaBuffers[i];
        } else {
            f->luma = static_cast<uint8_t*>(std::calloc(planes * static_cast<size_t>(lumaPlaneSize), 1));
            m_owned[i] = true;
        }
        f->u = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(chromaPlaneSize), 1));
        f->v = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(chromaPlaneSize), 1));
        if (!f->luma || !f->u || !f->v) return;
        if (interlace >= 3) {
            f->topField = static_cast<uint8_t*>(std::calloc(planes * static_cast<size_t>(fieldLumaPlaneSize), 1));
            f->bottomField = static_cast<uint8_t*>(std::calloc(planes * static_cast<size_t>(fieldLumaPlaneSize), 1));
            if (!f->topField || !f->bottomField) return;
        }
    }
    m_valid = true;
}

KV_FrameBuffer::~KV_FrameBuffer() {
    if (m_slots) {
        for (int i = 0; i < m_slotCount; ++i) {
            Frame* f = m_slots[i];
            if (!f) continue;
            if (m_owned && m_owned[i]) std::free(f->luma);
            std::free(f->u);
            std::free(f->v);
            std::free(f->topField);
            std::free(f->bottomField);
            delete f;
        }
    }
    std::free(m_slots);
    std::free(m_owned);
    std::free(m_lumaList);
    std::free(m_uList);
    std::free(m_vList);
}

void KV_FrameBuffer::remove_short_term(int pictureNumber) {
    for (int i = 0; i < m_shortTermCount; ++i) {
        if (m_slots[i]->usedAsReference && m_slots[i]->pictureNumber == pictureNumber) {
            Frame* f = m_slots[i];
            const bool owned = m_owned[i];
            f->usedAsReference = 0;
            f->pictureNumber = -1;
            f->longTermIndex = -1;
            for (int j = i; j < m_slotCount - 1; ++j) {
                m_slots[j] = m_slots[j + 1];
                m_owned[j] = m_owned[j + 1];
            }
            m_slots[m_slotCount - 1] = f;
            m_owned[m_slotCount - 1] = owned;
            --m_shortTermCount;
            return;
        }
    }
}

void KV_FrameBuffer::add_frame(int pictureNumber, bool removeSameNumber, bool slidingWindow, int) {
    if (removeSameNumber) remove_short_term(pictureNumber);
    const bool full = m_shortTermCount == m_slotCount && slidingWindow;
    Frame* last = m_slots[m_slotCount - 1];
    const bool lastOwned = m_owned[m_slotCount - 1];
    for (int j = m_slotCount - 1; j > 0; --j) {
        m_slots[j] = m_slots[j - 1];
        m_owned[j] = m_owned[j - 1];
    }
    m_slots[0] = last;
    m_owned[0] = lastOwned;
    last->usedAsReference = 1;
    last->pictureNumber = pictureNumber;
    last->longTermIndex = -1;
    m_shortTermCount = m_shortTermCount + 1 < m_slotCount ? m_shortTermCount + 1 : m_slotCount;
    if (full) {
        Frame* f = m_slots[m_slotCount - 1];
        f->usedAsReference = 0;
        f->pictureNumber = -1;
        f->longTermIndex = -1;
        --m_shortTermCount;
    }
    setReferences();
}

void KV_FrameBuffer::setFrames() {
    if (m_shortTermCount == m_slotCount) {
        Frame* f = m_slots[m_slotCount - 1];
        f->usedAsReference = 0;
        f->pictureNumber = -1;
        f->longTermIndex = -1;
        --m_shortTermCount;
    }
}

void KV_FrameBuffer::setReferences() {
    for (int i = 0; i < m_slotCount; ++i) {
        if (i < m_shortTermCount) {
            m_lumaList[i] = lumaOrigin(m_slots[i]);
            m_uList[i] = chromaOrigin(m_slots[i]->u);
            m_vList[i] = chromaOrigin(m_slots[i]->v);
        } else {
            m_lumaList[i] = m_uList[i] = m_vList[i] = nullptr;
        }
    }
}

void KV_FrameBuffer::updateReferences(uint8_t** y, uint8_t** u, uint8_t** v) {
    setReferences();
    Frame* f = m_slots[m_slotCount - 1];
    *y = lumaOrigin(f);
    *u = chromaOrigin(f->u);
    *v = chromaOrigin(f->v);
}
