/* The shape of a session's input picture, beside the session's own table:
 * the front end sizes a resize box by it. Asked for through the session's
 * QueryInterface; a session without it has square pixels to show. */
#ifndef IQN_INPUTSHAPE_H
#define IQN_INPUTSHAPE_H

#include "IFK_Unknown.h"

/* {96108B46-8AD3-4472-86F5-35876641F36D} */
FK_DEFINE_GUID(IID_IQN_InputShape, 0x96108B46, 0x8AD3, 0x4472, 0x86, 0xF5, 0x35, 0x87, 0x66, 0x41, 0xF3, 0x6D);

class IQN_InputShape : public IFK_Unknown
{
public:
    /* Shape of one pixel of the input picture as the importer hands it on
     * (upright), the shape a player shows it with: a picture of W x H
     * pixels shows as W * num : H * den. 1:1 and 0x100064 without an input
     * picture. */
    virtual OS_Error getInputPixelAspect(int32_t* num, int32_t* den) = 0;
};

#endif /* IQN_INPUTSHAPE_H */
