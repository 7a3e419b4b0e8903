// Shared by the capture-class tests: log lines on standard error, the
// virtual devices switched on, a DV file made by ffmpeg.
#pragma once

#include "CaptureTestSink.h"
#include "OS_Config.h"
#include "QM_TestSupport.h"

#include <gtest/gtest.h>

namespace captest {

// Before main: the logger reads its settings on the first line logged.
inline const int g_logToStderr = [] { return OS_ConfigSet("log.output", "stderr"); }();

class LogCapture {
public:
    LogCapture()
    {
        (void)g_logToStderr;
        testing::internal::CaptureStderr();
    }
    ~LogCapture()
    {
        if (!m_taken)
            testing::internal::GetCapturedStderr();
    }
    std::string take()
    {
        m_taken = true;
        return testing::internal::GetCapturedStderr();
    }

private:
    bool m_taken = false;
};

class CaptureFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        (void)g_logToStderr;
        ds::DS_CaptureTestReset();
        OS_ConfigSet("capture.testDevices", "true");
        OS_ConfigSet("capture.dvFile", "");
    }
    void TearDown() override { ds::DS_CaptureTestReset(); }
    /* A 3 s PAL DV file with 48 kHz sound, offered as the "DV File" camcorder. */
    void useDvFile()
    {
        const std::string path = dir.file("fix.dv");
        const qmtest::CommandResult r = qmtest::run(
            "ffmpeg -v error -y -f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=sample_rate=48000 -t 3 "
            "-target pal-dv " + path + " 2>&1");
        ASSERT_EQ(r.exitCode, 0) << r.out;
        OS_ConfigSet("capture.dvFile", path.c_str());
    }
    /* The device's capture filter (reference to the caller). */
    ds::DS_Filter* deviceFilter(ds::DS_DeviceCategory c, const std::string& name)
    {
        ds::DS_Filter* f = nullptr;
        EXPECT_EQ(ds::DS_CreateCaptureFilter(findDevice(c, name), &f), ds::S_OK) << name;
        return f;
    }
    qmtest::TempDir dir{"capture_classes"};
};

} // namespace captest
