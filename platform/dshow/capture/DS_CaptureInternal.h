/* Shared inside the capture side: device opening, test settings, the
 * platform filters it builds. */
#pragma once

#include "DS_Capture.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

struct AVFormatContext;

namespace ds {

/* An errno in the platform's Win32 facility (HRESULT_FROM_WIN32 style). */
inline HRESULT DS_ErrnoResult(int err) { return static_cast<HRESULT>(0x80070000u | (static_cast<unsigned>(err) & 0xFFFF)); }
inline bool DS_IsErrnoResult(HRESULT hr) { return (static_cast<uint32_t>(hr) & 0xFFFF0000u) == 0x80070000u && (hr & 0xFFFF) < 200; }

/* 100 ns of CLOCK_MONOTONIC. */
REFERENCE_TIME DS_MonotonicTime();

struct FixedFormat {
    int width = 0, height = 0;
    double frameRate = 0;
    int sampleRate = 0, channels = 0;
};

struct CaptureTestState {
    std::mutex lock; /* guards everything below */
    std::map<std::string, int> openErrors; /* "" = every device */
    std::map<std::string, FixedFormat> fixed;
    struct Extra {
        DS_CaptureDevice device;
        int flags;
    };
    std::vector<Extra> extra[2];
    std::string mixerProgram;
};
CaptureTestState& DS_TestState();
int DS_TestOpenError(const std::string& name);
FixedFormat DS_TestFixedFormat(const std::string& name);
int DS_TestDeviceFlags(const DS_CaptureDevice& device);

/* What a device is asked to deliver; 0 leaves a value to the device. */
struct DeviceRequest {
    int width = 0, height = 0;
    double frameRate = 0;
    GUID subtype{}; /* GUID_NULL: the device's own layout */
    int sampleRate = 0, channels = 0;
};

/* Opens the device with the request (test settings applied), non-blocking.
 * S_OK with the context; else the failure (errno results for system errors),
 * logged once with the device's name. */
HRESULT DS_OpenDevice(const DS_CaptureDevice& device, const DeviceRequest& request, AVFormatContext** ctx);

DS_Filter* DS_CreateDVSplitter();
DS_Filter* DS_CreateDVDecoder();

} // namespace ds
