// Reference-counted holder of a look-ahead picture.
#pragma once
#include "LA_FieldImage.h"

class LA_Frame {
public:
    LA_Frame() = default;
    LA_Frame(LA_FieldImage* image, bool owner) : m_owner(owner), m_image(image) {}
    virtual ~LA_Frame();
    LA_Frame(const LA_Frame&) = delete;
    LA_Frame& operator=(const LA_Frame&) = delete;

    // The new count.
    int addRef() { return ++m_refCount; }
    // The new count; at 0 or below the frame destroys itself and returns 0.
    int release();
    // Takes a reference for target, releasing what target held before.
    void copyRef(LA_Frame** target);

    bool m_owner = false;
    int m_refCount = 0;
    LA_FieldImage* m_image = nullptr;
};
