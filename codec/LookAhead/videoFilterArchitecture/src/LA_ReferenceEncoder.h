// Entry points of the library's own exported interface through which the
// double-encoding estimator drives a second, private encoder instance. The
// library fills the table when it is loaded; the look-ahead itself links no
// export, so its tests install a recording double instead.
#pragma once
#include "KV_PC.h"

struct LA_ReferenceEncoderExports {
    int (*create)(KV_Instance* handle);
    int (*setEncodingParams)(KV_Instance handle, KV_EncodingParams* params);
    int (*setEncodingMode)(KV_Instance handle, int mode);
    int (*setPreviewMode)(KV_Instance handle, int preview);
    int (*encodeFrame)(KV_Instance handle, KV_InputFrame* input, KV_OutputParams* output);
    int (*getBitstream)(KV_Instance handle, KV_OutputParams* output);
    int (*destroy)(KV_Instance handle);
};

// Installs the table (null removes it); the table must outlive every
// estimator created afterwards.
void LA_SetReferenceEncoderExports(const LA_ReferenceEncoderExports* exports);
const LA_ReferenceEncoderExports* LA_GetReferenceEncoderExports();
