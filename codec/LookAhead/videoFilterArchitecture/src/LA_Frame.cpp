#include "LA_Frame.h"

LA_Frame::~LA_Frame() {
    if (m_owner) delete m_image;
    m_image = nullptr;
    m_refCount = 0;
}

int LA_Frame::release() {
    if (--m_refCount <= 0) {
        delete this;
        return 0;
    }
    return m_refCount;
}

void LA_Frame::copyRef(LA_Frame** target) {
    addRef();
    if (*target && *target != this) (*target)->release();
    else if (*target == this) release();  // target already held this frame: one reference, not two
    *target = this;
}
