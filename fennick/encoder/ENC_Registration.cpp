/* The encoder filters' constructors, registered by transformType. */
#include "ENC_Registration.h"

#include "ENC_AudioEncoder.h"
#include "ENC_H264VideoEncoder.h"
#include "ENC_Mpeg4VideoEncoder.h"
#include "FK_ComponentRegistry.h"

void ENC_RegisterEncoderFilters()
{
    FK_RegisterTransform("H264VideoEncoder", &ENC_H264VideoEncoder::create);
    FK_RegisterTransform("audioEncoder", &ENC_AudioEncoder::create);
    FK_RegisterTransform("mpeg4VideoEncoder", &ENC_Mpeg4VideoEncoder::create);
}
