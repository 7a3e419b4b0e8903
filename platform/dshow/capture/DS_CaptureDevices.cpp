/* The system device enumerator: video and audio input devices from
 * libavdevice's sources, the virtual test and DV-file devices, device
 * opening and the ALSA recording mixer. */
#include "DS_CaptureInternal.h"
#include "AV_Log.h"
#include "OS_Config.h"
#include "OS_Log.h"

#include <cerrno>
#include <fcntl.h>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace ds {

namespace {

const char kCategory[] = "DS_Capture";

/* The library's messages of the thread's current open, when collected. */
thread_local std::string* t_openMessages = nullptr;

// Log callback for the whole process. It adds errors to the string of the calling thread's open,
// if one is being collected, and passes every message on to the normal log. Messages that the
// library logs from threads of its own are not collected.
void collectMessages(void* avcl, int level, const char* fmt, va_list args)
{
    if (t_openMessages && level <= AV_LOG_ERROR) {
        va_list copy;
        // Formatting uses up a va_list, and args is still needed for AV_LogLine below, so the
        // collecting works on a copy.
        va_copy(copy, args);
        char line[1024];
        int prefix = 1;
        av_log_format_line2(avcl, level, fmt, copy, line, sizeof line, &prefix);
        va_end(copy);
        t_openMessages->append(line);
    }
    AV_LogLine(avcl, level, fmt, args);
}

// Must run before av_find_input_format, which finds device formats only once they are registered.
// The callback is set last so that it replaces the routing installed just before it.
void registerDevices()
{
    static std::once_flag once;
    std::call_once(once, [] {
        avdevice_register_all();
        AV_RouteLibraryLog();
        av_log_set_callback(collectMessages);
    });
}

/* Device layers report some system errors only in their messages, as
 * "... (<system text>)"; the errno whose text appears there, else 0. */
int errnoInMessages(const std::string& messages)
{
    // Linux numbers its errors up to 133. The brackets in the search text stop a short text from
    // matching inside a longer one, and the lowest matching number wins: "(Device or resource
    // busy)" gives EBUSY.
    for (int e = 1; e < 134; ++e) {
        const std::string text = std::string("(") + strerror(e) + ")";
        if (messages.find(text) != std::string::npos)
            return e;
    }
    return 0;
}

std::string firstLine(const char* text)
{
    if (!text)
        return std::string();
    const char* end = strchr(text, '\n');
    return end ? std::string(text, end) : std::string(text);
}

/* libavdevice's own listing of an input device's sources; empty on failure. */
std::vector<std::pair<std::string, std::string>> listSources(const char* format)
{
    std::vector<std::pair<std::string, std::string>> out;
    registerDevices();
    const AVInputFormat* fmt = av_find_input_format(format);
    if (!fmt)
        return out;
    AVDeviceInfoList* list = nullptr;
    const int n = avdevice_list_input_sources(fmt, nullptr, nullptr, &list);
    if (n > 0 && list) {
        for (int i = 0; i < list->nb_devices; ++i) {
            const AVDeviceInfo* d = list->devices[i];
            if (d && d->device_name)
                out.emplace_back(d->device_name, d->device_description ? d->device_description : "");
        }
    }
    // Runs on the failure path too. The names were copied into out, so nothing returned points
    // into the freed list.
    avdevice_free_list_devices(&list);
    return out;
}

/* Whether /dev holds an entry whose name starts with the prefix. */
bool devHasEntry(const char* prefix)
{
    DIR* dir = opendir("/dev");
    if (!dir)
        return false;
    bool any = false;
    const size_t n = strlen(prefix);
    while (dirent* e = readdir(dir))
        if (strncmp(e->d_name, prefix, n) == 0)
            any = true;
    closedir(dir);
    return any;
}

void listVideo4Linux(std::vector<DS_CaptureDevice>& out)
{
    /* Only character devices that exist: the listing itself opens each one. */
    if (!devHasEntry("video"))
        return;
    for (const auto& s : listSources("video4linux2")) {
        DS_CaptureDevice d;
        d.friendlyName = firstLine(s.second.c_str());
        // A source without a description goes by its device name, so no entry is left without a
        // label.
        if (d.friendlyName.empty())
            d.friendlyName = s.first;
        d.inputFormat = "video4linux2";
        d.url = s.first;
        d.video = true;
        out.push_back(d);
    }
}

// Adds a single entry however many FireWire nodes exist. The entry says that there is a port, not
// that a camcorder is connected, which shows only on opening.
void listCamcorders(std::vector<DS_CaptureDevice>& out)
{
    /* FireWire nodes; without them the iec61883 input would only wait. */
    const bool any = devHasEntry("fw");
    // Needed here because this function does not go through listSources, which registers for the
    // others.
    registerDevices();
    if (!any || !av_find_input_format("iec61883"))
        return;
    DS_CaptureDevice d;
    d.friendlyName = "DV Camcorder";
    d.inputFormat = "iec61883";
    d.url = "auto";
    d.video = true;
    d.dv = true;
    out.push_back(d);
}

// Keeps "default", the hardware devices and described names without a colon. Other names with a
// colon, such as "front:CARD=PCH,DEV=0", are dropped, as they are further routes to cards already
// listed by their hw: names.
void listAlsa(std::vector<DS_CaptureDevice>& out)
{
    for (const auto& s : listSources("alsa")) {
        const std::string& name = s.first;
        DS_CaptureDevice d;
        d.inputFormat = "alsa";
        d.friendlyName = firstLine(s.second.c_str());
        if (name == "null")
            continue;
        if (name == "default") {
            d.url = name;
        } else if (name.compare(0, 3, "hw:") == 0) {
            /* plughw converts rate, channels and sample format for us. */
            d.url = "plug" + name;
            const size_t card = name.find("CARD=");
            // "hw:CARD=PCH,DEV=0" gives the card "PCH" and the url "plughw:CARD=PCH,DEV=0".
            // Without a comma the rest of the name is taken, since substr limits the length. A
            // device whose alsaCard stays empty has no recording mixer.
            if (card != std::string::npos)
                d.alsaCard = name.substr(card + 5, name.find(',', card) - (card + 5));
        } else if (name.find(':') == std::string::npos && !d.friendlyName.empty()) {
            d.url = name;
        } else {
            continue;
        }
        if (d.friendlyName.empty())
            d.friendlyName = name;
        out.push_back(d);
    }
}

void listPulse(std::vector<DS_CaptureDevice>& out)
{
    /* Only when a server answers: the listing connects to it. */
    for (const auto& s : listSources("pulse")) {
        DS_CaptureDevice d;
        d.inputFormat = "pulse";
        d.url = s.first;
        d.friendlyName = firstLine(s.second.c_str());
        if (d.friendlyName.empty())
            d.friendlyName = s.first;
        out.push_back(d);
    }
}

/* Names are the description's first line; a repeated one gets the device name in brackets. */
void makeUnique(std::vector<DS_CaptureDevice>& list)
{
    // Repeats are marked before a name is changed. Renaming during the search would leave the last
    // of a group looking unique. Two devices "USB Camera" become "USB Camera [/dev/video0]" and
    // "USB Camera [/dev/video2]".
    std::vector<bool> repeated(list.size(), false);
    for (size_t i = 0; i < list.size(); ++i)
        for (size_t j = 0; j < list.size(); ++j)
            if (i != j && list[j].friendlyName == list[i].friendlyName)
                repeated[i] = true;
    for (size_t i = 0; i < list.size(); ++i)
        if (repeated[i])
            list[i].friendlyName += " [" + list[i].url + "]";
}

} // namespace

// Builds the list afresh on each call, the system's devices first, then the configured and the
// test ones. Names are made unique at the end, over all of them, and DS_OpenDevice looks up test
// settings by the resulting name, brackets included.
std::vector<DS_CaptureDevice> DS_ListCaptureDevices(DS_DeviceCategory category)
{
    std::vector<DS_CaptureDevice> list;
    const bool testDevices = OS_ConfigGetBool8ByName("capture.testDevices", 0) != 0;
    if (category == DS_VIDEO_INPUT_DEVICES) {
        listVideo4Linux(list);
        listCamcorders(list);
        if (testDevices) {
            DS_CaptureDevice d;
            d.friendlyName = "Test Video Source";
            d.inputFormat = "lavfi";
            d.url = "testsrc2";
            d.video = true;
            list.push_back(d);
        }
        // The path is not checked here, so a missing file is still listed and fails only in
        // DS_OpenDevice.
        const char* dvFile = OS_ConfigGetByName("capture.dvFile", "");
        if (dvFile && *dvFile) {
            DS_CaptureDevice d;
            d.friendlyName = "DV File";
            d.inputFormat = "dv";
            d.url = dvFile;
            d.video = true;
            d.dv = true;
            list.push_back(d);
        }
    } else {
        listAlsa(list);
        listPulse(list);
        if (testDevices) {
            DS_CaptureDevice d;
            d.friendlyName = "Test Audio Source";
            d.inputFormat = "lavfi";
            d.url = "sine";
            list.push_back(d);
        }
    }
    {
        // The block ends the lock as soon as the test devices are copied.
        CaptureTestState& s = DS_TestState();
        std::lock_guard<std::mutex> g(s.lock);
        for (const auto& e : s.extra[category])
            list.push_back(e.device);
    }
    makeUnique(list);
    return list;
}

namespace {

// The graph needs a format name in every case, so a subtype not listed becomes yuv420p. The RGB
// subtypes map to bgr names because DirectShow stores blue first in memory.
const char* lavfiPixelFormat(const GUID& subtype)
{
    if (subtype == MEDIASUBTYPE_YUY2)
        return "yuyv422";
    if (subtype == MEDIASUBTYPE_UYVY)
        return "uyvy422";
    if (subtype == MEDIASUBTYPE_RGB24)
        return "bgr24";
    if (subtype == MEDIASUBTYPE_RGB32)
        return "bgr0";
    return "yuv420p";
}

// Null for an unknown subtype makes DS_OpenDevice leave the option out, and the driver's own
// format stands.
const char* v4l2PixelFormat(const GUID& subtype)
{
    if (subtype == MEDIASUBTYPE_YUY2)
        return "yuyv422";
    if (subtype == MEDIASUBTYPE_UYVY)
        return "uyvy422";
    if (subtype == MEDIASUBTYPE_RGB24)
        return "bgr24";
    if (subtype == MEDIASUBTYPE_RGB32)
        return "bgr0";
    if (subtype == MEDIASUBTYPE_I420)
        return "yuv420p";
    return nullptr;
}

// 29.97 * 1.001 is 29.99997, near enough to 30 to give "30000/1001". 25 gives "25" and 12.5 gives
// "12.500000". Whole rates must be kept out of the first case: 5 * 1.001 is 5.005, which would
// pass its tolerance and become "5000/1001".
std::string rateText(double rate)
{
    char buf[64];
    /* NTSC-family rates such as 29.97 travel as the exact fraction. */
    const double n = rate * 1.001;
    if (std::fabs(rate - std::round(rate)) > 1e-6 && std::fabs(n - std::round(n)) < 0.01)
        snprintf(buf, sizeof buf, "%.0f/1001", std::round(n) * 1000.0);
    else if (std::fabs(rate - std::round(rate)) < 1e-6)
        snprintf(buf, sizeof buf, "%.0f", rate);
    else
        snprintf(buf, sizeof buf, "%.6f", rate);
    return buf;
}

} // namespace

// Opens the device with the asked format. On success the caller owns *out and closes it with
// avformat_close_input. On failure *out is null and the result carries an errno that
// DS_GetErrorText can turn into words.
HRESULT DS_OpenDevice(const DS_CaptureDevice& device, const DeviceRequest& asked, AVFormatContext** out)
{
    *out = nullptr;
    registerDevices();
    // A copy, so that the test's fixed values can override the request field by field. Width and
    // height are taken only as a pair.
    DeviceRequest req = asked;
    const FixedFormat fixed = DS_TestFixedFormat(device.friendlyName);
    if (fixed.width > 0 && fixed.height > 0)
        req.width = fixed.width, req.height = fixed.height;
    if (fixed.frameRate > 0)
        req.frameRate = fixed.frameRate;
    if (fixed.sampleRate > 0)
        req.sampleRate = fixed.sampleRate;
    if (fixed.channels > 0)
        req.channels = fixed.channels;

    // A pretended error skips the real open but still goes through the logging and the result
    // below.
    int err = DS_TestOpenError(device.friendlyName);
    AVFormatContext* ctx = nullptr;
    if (!err) {
        AVDictionary* opts = nullptr;
        std::string url = device.url;
        std::string format = device.inputFormat;
        if (format == "lavfi") {
            char graph[512];
            if (device.video) {
                /* The virtual camera: first 320x240, 25 fps, I420, paced in real time. */
                const int w = req.width > 0 ? req.width : 320, h = req.height > 0 ? req.height : 240;
                snprintf(graph, sizeof graph, "%s=size=%dx%d:rate=%s,format=%s,realtime", device.url.c_str(), w, h,
                         rateText(req.frameRate > 0 ? req.frameRate : 25.0).c_str(), lavfiPixelFormat(req.subtype));
            } else {
                // Any channel count other than 1 becomes stereo, so a request for 6 gives 2. At
                // 48000 Hz a frame of 1024 samples lasts about 21 ms, and arealtime hands the
                // frames out at that pace.
                const int rate = req.sampleRate > 0 ? req.sampleRate : 48000;
                const int ch = req.channels > 0 ? req.channels : 2;
                snprintf(graph, sizeof graph,
                         "%s=frequency=1000:sample_rate=%d:samples_per_frame=1024,"
                         "aformat=sample_fmts=s16:channel_layouts=%s,arealtime",
                         device.url.c_str(), rate, ch == 1 ? "mono" : "stereo");
            }
            url = graph;
        } else if (format == "video4linux2") {
            // Only what was asked for is set, and the rest stays as the device has it. av_dict_set
            // copies its strings, so the temporaries may go at the end of the statement.
            if (req.width > 0 && req.height > 0)
                av_dict_set(&opts, "video_size", (std::to_string(req.width) + "x" + std::to_string(req.height)).c_str(), 0);
            if (req.frameRate > 0)
                av_dict_set(&opts, "framerate", rateText(req.frameRate).c_str(), 0);
            if (const char* pf = v4l2PixelFormat(req.subtype))
                av_dict_set(&opts, "input_format", pf, 0);
        } else if (format == "alsa" || format == "pulse") {
            if (req.sampleRate > 0)
                av_dict_set(&opts, "sample_rate", std::to_string(req.sampleRate).c_str(), 0);
            if (req.channels > 0)
                av_dict_set(&opts, "channels", std::to_string(req.channels).c_str(), 0);
        }
        const AVInputFormat* fmt = av_find_input_format(format.c_str());
        if (!fmt) {
            // The library was built without this input device.
            err = ENODEV;
        } else {
            ctx = avformat_alloc_context();
            if (!ctx) {
                err = ENOMEM;
            } else {
                // Makes reads return EAGAIN when no packet is ready instead of waiting. It is set
                // before the open because some devices apply it while opening.
                ctx->flags |= AVFMT_FLAG_NONBLOCK;
                std::string messages;
                t_openMessages = &messages;
                /* A file source may have set the plain routing since. */
                av_log_set_callback(collectMessages);
                const int r = avformat_open_input(&ctx, url.c_str(), fmt, &opts);
                // Cleared right after the call, since the pointer leads to a local string and
                // later messages of this thread must not reach it.
                t_openMessages = nullptr;
                if (r < 0) {
                    // avformat_open_input has already freed the context on failure, so it must not
                    // be freed again.
                    ctx = nullptr;
                    // Small negative results are plain errno values: -16 becomes 16, EBUSY.
                    // FFmpeg's own codes lie far below -4096 and become EIO. EAGAIN from an open
                    // is reported as a busy device.
                    err = r == AVERROR(EAGAIN) ? EBUSY : (r > -4096 && r < 0 ? -r : EIO);
                    if (r == AVERROR_INVALIDDATA || r == AVERROR_EOF)
                        err = EIO;
                    // EIO says little, so the collected messages are searched for a more exact
                    // system error.
                    if (err == EIO) {
                        const int named = errnoInMessages(messages);
                        if (named)
                            err = named;
                    }
                }
            }
        }
        // After the open this holds the options that the device did not recognise. They are
        // dropped without making the open fail.
        av_dict_free(&opts);
    }
    if (err) {
        OS_LogError(kCategory, __FILE__, __LINE__, "cannot open capture device \"%s\" (%s): %s",
                    device.friendlyName.c_str(), device.url.c_str(), strerror(err));
        return DS_ErrnoResult(err);
    }
    *out = ctx;
    return S_OK;
}

// Runs the mixer on the device's card and blocks until it exits. S_OK means that the program was
// started; its exit status is not looked at. Devices without an ALSA card give E_FAIL at once.
HRESULT DS_RunRecordingMixer(const DS_CaptureDevice& device)
{
    if (device.alsaCard.empty())
        return E_FAIL;
    std::string program;
    {
        CaptureTestState& s = DS_TestState();
        std::lock_guard<std::mutex> g(s.lock);
        program = s.mixerProgram;
    }
    if (program.empty())
        program = "alsamixer";
    /* The argument vector is built before fork: no allocation in the child. */
    std::string card = device.alsaCard;
    // The array points into program and card, so neither string may change before execvp has run.
    char* argv[] = {program.data(), const_cast<char*>("-c"), card.data(), const_cast<char*>("-V"),
                    const_cast<char*>("capture"), nullptr};
    int pipefd[2];
    // Close-on-exec is what makes the pipe tell success: the child's write end shuts when the
    // mixer starts. Without it the read below would wait until the mixer ended.
    if (pipe2(pipefd, O_CLOEXEC) != 0)
        return E_FAIL;
    const pid_t pid = fork();
    if (pid < 0) {
        close(pipefd[0]);
        close(pipefd[1]);
        return E_FAIL;
    }
    if (pid == 0) {
        execvp(argv[0], argv);
        // Reached only when exec failed. errno is saved before write can change it.
        const int e = errno;
        (void)!write(pipefd[1], &e, sizeof e);
        // _exit leaves out the exit handlers and the flushing of stdio buffers, which belong to
        // the parent and would otherwise run twice.
        _exit(127);
    }
    // The parent's own copy of the write end would keep the pipe open, and the read would never
    // see its end.
    close(pipefd[1]);
    int childErr = 0;
    /* The pipe closes on a successful exec: a read of nothing means it ran. */
    ssize_t got;
    do
        got = read(pipefd[0], &childErr, sizeof childErr);
    while (got < 0 && errno == EINTR);
    close(pipefd[0]);
    int status = 0;
    // The child is waited for in both cases, a failed exec included, so that no zombie is left. A
    // signal only restarts the wait.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (got == static_cast<ssize_t>(sizeof childErr)) {
        OS_LogError(kCategory, __FILE__, __LINE__, "cannot run %s: %s", program.c_str(), strerror(childErr));
        return E_FAIL;
    }
    return S_OK;
}

} // namespace ds
