/* The encoder filters' constructors, registered by transformType. */
#include "ENC_Registration.h"

#include "AU_BexaMediaOutputSession.h"
#include "ENC_AudioEncoder.h"
#include "ENC_BexaEncoders.h"
#include "ENC_H264VideoEncoder.h"
#include "ENC_Mpeg4VideoEncoder.h"
#include "FK_ComponentRegistry.h"

void ENC_RegisterEncoderFilters()
{
    FK_RegisterTransform("H264VideoEncoder", &ENC_H264VideoEncoder::create);
    FK_RegisterTransform("audioEncoder", &ENC_AudioEncoder::create);
    FK_RegisterTransform("mpeg4VideoEncoder", &ENC_Mpeg4VideoEncoder::create);
    FK_RegisterClass(&CLSID_QN_BexaMediaSinkEncoder, &QN_CreateBexaMediaSinkEncoder);
    FK_RegisterTransform("bexaAudioEncoder", &ENC_BexaAudioEncoder::create);
    FK_RegisterTransform("bexaVideoEncoder", &ENC_BexaVideoEncoder::create);
    FK_RegisterExportType("bexaMedia", &AU_BexaMediaOutputSession::create);
}
