// Construction of the coders that live in other folders (see AudioCoderSeam.h).
#include "AudioCoderSeam.h"

SeamResult newSeamCoder(int coderId, const AudioCoderParams& params, AudioCoderBase** coder)
{
    AudioCoderBase* made = nullptr;
    switch (coderId) {
#ifdef VZ_HAVE_AMRNB
    case kAudioCoderAmrNb:
        made = VZ_newAmrNbCoder();
        break;
#endif
#ifdef VZ_HAVE_AMRWB
    case kAudioCoderAmrWb:
        made = VZ_newAmrWbCoder();
        break;
#endif
#ifdef VZ_HAVE_CELP
    case kAudioCoderCelp:
        made = VZ_newCelpCoder();
        break;
#endif
#ifdef VZ_HAVE_AAC
    case kAudioCoderAac:
        made = VZ_newAacCoder(params.aac.useSbr != 0);
        break;
#endif
    default:
        (void)params;
        return SeamResult::kUnknown;
    }
    *coder = made;
    return made ? SeamResult::kCreated : SeamResult::kNoMemory;
}
