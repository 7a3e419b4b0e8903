/* The session of one encoding job: turns a checked job into a filter graph
 * (input, prefilter chains, one encoder chain per audience and medium,
 * output sessions and streams) and runs it. */
#ifndef CQN_GRAPHBUILDER_H
#define CQN_GRAPHBUILDER_H

#include <atomic>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "CQN_CaptureDeviceCache.h"
#include "CQN_EncoderCapabilities.h"
#include "CQN_NamedObjectTable.h"
#include "DD_WindowFilter.h"
#include "ICAP_CaptureSource.h"
#include "IFK_Clock.h"
#include "IFK_ErrorList.h"
#include "IFK_FilterGraph.h"
#include "IFK_OutputSession.h"
#include "IQN_InputShape.h"
#include "IQN_Session.h"
#include "PreviewSwitch.h"
#include "QN_AudioPreviewFilter.h"
#include "QN_PauseFilter.h"

/* Session states. */
enum QN_SessionState
{
    QN_SESSION_NEW = 0,
    QN_SESSION_BUILT = 1,
    QN_SESSION_PREVIEW = 2,
    QN_SESSION_RUNNING = 3
};

class CQN_GraphBuilder final : public IQN_Session, public IQN_InputShape
{
public:
    /* Every argument but the cache is kept with a reference; the capture
     * source may be null. */
    CQN_GraphBuilder(IFK_ComponentFactory* factory, IFK_SamplePool* pool, CQN_NamedObjectTable* namedObjects,
                     ICAP_CaptureSource* captureSource, CQN_EncoderCapabilities* capabilities,
                     IFK_ErrorList* errors, CQN_CaptureDeviceCache* cache);

    OS_Error QueryInterface(const FK_GUID& iid, void** out) override;
    int32_t AddRef() override;
    int32_t Release() override;
    OS_Error startJob() override;
    int32_t isFinished() override;
    OS_Error finish() override;
    OS_Error stop() override;
    OS_Error getProgress(int32_t* current, int32_t* total) override;
    int32_t hasAudio() override { return m_hasAudio; }
    int32_t hasVideo() override { return m_hasVideo; }
    OS_Error getCurrentTime(double* time) override;
    OS_Error getInputFormats(uint8_t* hasVideo, int32_t* pixelFormat, double* frameRate, uint8_t* hasAudio,
                             int32_t* sampleRate, int32_t* channels, int32_t* sampleFormat) override;
    OS_Error getInputDuration(double* duration, int32_t* seekable) override;
    OS_Error setPreviewPosition(double position) override;
    OS_Error getDuration(double* duration) override;
    OS_Error getCaptureVideoSize(int32_t* width, int32_t* height) override;
    OS_Error getOutputDescription(IFK_Properties* description) override;
    int32_t isFirstPass() override { return m_passMode == FK_PASS_FIRST ? 1 : 0; }
    int32_t isInputAudioPreviewConnected() override { return m_inputAudioConnected; }
    int32_t isInputVideoPreviewConnected() override { return m_inputVideoConnected; }
    int32_t isFilteredAudioPreviewConnected() override { return m_filteredAudioConnected; }
    int32_t isFilteredVideoPreviewConnected() override { return m_filteredVideoConnected; }
    OS_Error refreshPreviews() override;
    OS_Error stopPreviewRun() override;
    OS_Error setInputVideoPreviewRect(int32_t left, int32_t top, int32_t right, int32_t bottom) override;
    OS_Error setFilteredVideoPreviewRect(int32_t left, int32_t top, int32_t right, int32_t bottom) override;
    OS_Error selectInputPreviewSource(int32_t index) override;
    OS_Error selectFilteredPreviewSource(int32_t index) override;
    OS_Error getInputAudioLevels(float* level1, float* level2) override;
    OS_Error getFilteredAudioLevels(float* level1, float* level2) override;
    OS_Error getJobElement(int32_t index, IQN_Audience** audience) override;
    OS_Error setComputePSNR(int32_t flag) override
    {
        m_computePSNR = flag;
        return 0;
    }
    OS_Error build(IQN_Job* job) override;
    OS_Error getInputPixelAspect(int32_t* num, int32_t* den) override;

    /* Preview receivers, called by the engine. */
    OS_Error setInputVideoPreview(DD_WindowFilter* receiver);
    OS_Error setFilteredVideoPreview(DD_WindowFilter* receiver);
    OS_Error setInputAudioPreview(QN_AudioPreviewFilter* receiver);
    OS_Error setFilteredAudioPreview(QN_AudioPreviewFilter* receiver);

    int32_t getState() const { return m_state; }
    /* The switches in front of the two video previews (lent). */
    PreviewSwitch* getInputSwitch() const { return m_inputSwitch; }
    PreviewSwitch* getFilteredSwitch() const { return m_filteredSwitch; }
    int32_t getPassMode() const { return m_passMode; }
    const char* getCompatibleBrands() const { return m_compatibleBrands.c_str(); }

    OS_Error buildCaptureInput(IFK_Properties* input, int32_t encodeVideo, int32_t encodeAudio,
                               ICAP_CaptureSource* source, IFK_Unknown** videoStream, IFK_Unknown** audioStream,
                               CQN_CaptureDeviceCache* cache);
    OS_Error buildFileInput(IFK_Properties* input, int32_t encodeVideo, int32_t encodeAudio, IFK_Source** source,
                            IFK_Unknown** videoStream, IFK_Unknown** audioStream, CQN_CaptureDeviceCache* cache);
    /* Of a cut from start, leaves out (releases and nulls) the stream that
     * ends at or before it while the other goes on past it, and says why
     * in m_endedBeforeStart. */
    void leaveOutStreamEndedBeforeStart(double start, IFK_Unknown** videoStream, IFK_Unknown** audioStream);
    OS_Error buildVideoPrefilters(IFK_FilterGraph* graph, IFK_Properties* settings, IFK_Unknown* stream,
                                  IFK_Unknown** chainEnd);
    OS_Error buildAudioPrefilters(IFK_FilterGraph* graph, IFK_Properties* settings, IFK_Unknown* stream,
                                  IFK_Unknown** chainEnd);
    OS_Error buildVideoEncoderChain(IFK_FilterGraph* graph, IFK_Properties* settings, IFK_Unknown* upstream,
                                    IFK_Unknown** encoder);
    OS_Error buildAudioEncoderChain(IFK_FilterGraph* graph, IFK_Properties* settings, IFK_Unknown* upstream,
                                    IFK_Unknown** encoder, int32_t* groupId);
    OS_Error chooseAudioFormat(int32_t aacKind, IFK_Properties* settings, int32_t inputChannels,
                               int32_t inputSampleRate, int32_t* channels, int32_t* sampleRate, int32_t* groupId);
    OS_Error createOutputSession(IFK_Properties* settings, IFK_Properties* exportSettings);
    OS_Error buildFileOutput(IFK_Properties* broadcast, IFK_Properties* exportSettings);
    OS_Error buildBroadcastOutput(IFK_Properties* broadcast, IFK_Properties* exportSettings);
    OS_Error buildBexaMediaOutput(IFK_Properties* broadcast, IFK_Properties* exportSettings);
    /* The partner encoder hook (made on first use), the export settings and
     * "isRealTime" for a partner encoder's settings. */
    OS_Error addPartnerKeys(IFK_Properties* settings, IFK_Properties* exportSettings);
    /* "bexaEncoderHook", "exportType" "bexaMedia" and "isRealTime" for a
     * partner output session. */
    void setPartnerOutputKeys(IFK_Properties* settings);
    OS_Error buildStreamGroups(IFK_FilterGraph* graph, IFK_Unknown* videoEncoder, IFK_Unknown* audioEncoder,
                               IFK_OutputSession* session, int32_t audienceIndex, int32_t groupId,
                               const char* videoLevel, int32_t samplingRate, int32_t frameSize);
    OS_Error closeSession();

    CQN_GraphBuilder(const CQN_GraphBuilder&) = delete;
    CQN_GraphBuilder& operator=(const CQN_GraphBuilder&) = delete;

private:
    struct AudioGroup
    {
        int32_t id;
        int32_t channels;
        int32_t sampleRate;
    };

    ~CQN_GraphBuilder();
    OS_Error makeBag(IFK_Properties** bag);
    /* A new bag holding under's keys with over's on top of them. */
    OS_Error makeLayeredBag(IFK_Properties** bag, IFK_Properties* under, IFK_Properties* over);
    /* A new output session from such a bag with the given keys on top (a
     * null value leaves its key out); it replaces *session. */
    OS_Error openLayeredSession(IFK_Properties* under, IFK_Properties* over,
                                std::initializer_list<std::pair<const char*, const char*>> keys,
                                IFK_OutputSession** session);
    /* A prefilter chain's first filter: a new pause filter (kept in *slot)
     * after the stream; *chainEnd becomes it. */
    OS_Error startChainWithPause(IFK_FilterGraph* graph, IFK_Unknown* stream, QN_PauseFilter** slot,
                                 IFK_Unknown** chainEnd);
    OS_Error buildSteps(IQN_Job* job);
    OS_Error buildInput(IFK_Properties* input, int32_t encodeVideo, int32_t encodeAudio);
    OS_Error buildAudiences(IFK_Properties* encoding, IFK_Properties* exportSettings, const char* exportType);
    OS_Error checkOutputs();
    OS_Error addFilter(IFK_FilterGraph* graph, IFK_Properties* keys, bool allocator, IFK_Unknown** chainEnd);
    OS_Error createTransform(IFK_Properties* keys, IFK_Unknown** filter);
    /* The frames every video encoder of the job codes: sides that are
     * multiples of *multiple and, for H.263, only its formats (*sizes as
     * "WxH,...", empty for the other encoders). */
    void videoFrameRule(int32_t* multiple, std::string* sizes);
    /* The reason a crop or resize value of the video prefilters cannot be
     * used on the input's pictures (m_videoWidth x m_videoHeight), or an
     * empty text. */
    std::string prefilterValueRefused(IFK_Properties* settings);
    /* Adds the reason a RIFF input's headers give for a failure, if any. */
    void addInputFileReason();
    /* One information line naming the file input's streams the job reads
     * and the streams its readers left aside (other tracks, programs,
     * subtitles, timecodes); empty when nothing was left aside or the
     * readers cannot tell. */
    std::string takenAndLeftAside();
    /* The message naming the limit of the audience's video encoder that the
     * job's pictures break, or an empty text. */
    std::string videoLimitBroken(IFK_Properties* video);
    OS_Error publishStatistics(IFK_Unknown* encoder, const std::string& name, bool* published);
    OS_Error createOutputs(const char* exportType);
    OS_Error reportStartFailure(OS_Error code);
    /* The close's message, then the output session's own reason when it
     * gave one. */
    OS_Error reportCloseFailure(OS_Error code);
    bool inputFileMissing();
    /* The file session's output streams are held until the run closes, to
     * ask each how many samples it wrote. */
    struct FileStream
    {
        IFK_OutputStream* stream;
        bool audio;
    };
    static constexpr int32_t kVideoMedium = 1;
    static constexpr int32_t kAudioMedium = 2;
    /* Why the file input's audio cannot be encoded (a sample rate outside
     * what the audio chain carries), or empty. */
    std::string audioRateProblem();
    /* The system's reason for a failure on a path, as an information line
     * after the message that names the failure. */
    void addSystemReason(const char* path, int code);
    /* After a failed start or close: the system's reason why the file
     * output's folder takes no more data, when it has one. */
    void addFileOutputReason();
    /* Why writing beside the output fails now (errno, 0 when it does not):
     * a probe file in the output's folder. */
    int fileOutputReason();
    void keepFileStream(IFK_OutputSession* session, IFK_OutputStream* stream, bool audio);
    void releaseFileStreams();
    /* kVideoMedium and kAudioMedium of the kept streams that wrote nothing. */
    int32_t emptyFileStreams();
    /* The input's warnings: a display transform its pictures were not
     * given, each medium whose encoding stopped well before the input's
     * duration, damaged sound. Where the input holds nothing (s), as
     * told, goes to holes: the streams' jumps there need no word of their
     * own. */
    using Holes = std::vector<std::pair<double, double>>;
    std::vector<std::string> earlyEnds(Holes* holes);
    /* Why the file input's sound could not be written to the scratch file
     * its importer decodes it to first, as a cause line ("Scratch file of
     * the input's sound in /tmp: File too large"), or empty. */
    std::string scratchSoundCause();
    /* The same line for error (errno; 0: none) in folder. */
    static std::string scratchSoundCause(int error, const char* folder);
    /* One warning for the jumps in the pictures' times (none for a jump
     * into one of the holes told), or nothing. */
    std::string timeJumpWarning(const Holes& holes);
    /* One warning for each video encoder that left pictures out, with how
     * many of those it was given. */
    std::vector<std::string> droppedPicturesWarnings();
    /* Drops the output file of a run that wrote nothing: a file that had
     * the name before the run stays as it was. True when the run leaves no
     * file of its own under the name. */
    bool removeFileOutput();
    /* The output file waits under a temporary name until the run's end is
     * known: keep puts it in place, else it is dropped. 0, or when it could
     * not be put in place, the close failure reported with the system's
     * reason. */
    OS_Error settleFileOutput(bool keep);
    /* The job's output file name; empty without a file output. */
    std::string fileOutputName();

    void attachPreviews();
    void detachPreviews();
    void attachVideo(PreviewSwitch* previewSwitch, DD_WindowFilter* display, int32_t* connected,
                     const char* category);
    void reselectPreview(PreviewSwitch* previewSwitch, int32_t index, void (CQN_GraphBuilder::*detach)(),
                         void (CQN_GraphBuilder::*attach)());
    void detachAudio(QN_AudioPreviewFilter* preview, int32_t* connected);
    /* The level-meter preview connected to the stream it listens to. */
    void attachAudio(IFK_Unknown* stream, QN_AudioPreviewFilter* preview, int32_t* connected, const char* category);
    void attachInputVideoPreview();
    void attachFilteredVideoPreview();
    void attachInputAudioPreview();
    void attachFilteredAudioPreview();
    void detachInputVideoPreview();
    void detachFilteredVideoPreview();
    void detachInputAudioPreview();
    void detachFilteredAudioPreview();
    /* A preview receiver replaced: the old one detached and released, the
     * new one held and attached. */
    template <class Receiver>
    OS_Error replacePreview(Receiver*& slot, Receiver* receiver, void (CQN_GraphBuilder::*detach)(),
                            void (CQN_GraphBuilder::*attach)());

    std::atomic<int32_t> m_refCount{0};
    int32_t m_state = QN_SESSION_NEW;
    IFK_ComponentFactory* m_factory = nullptr;
    IFK_SamplePool* m_pool = nullptr;
    CQN_NamedObjectTable* m_namedObjects = nullptr;
    ICAP_CaptureSource* m_captureSource = nullptr;
    CQN_EncoderCapabilities* m_capabilities = nullptr;
    IFK_FilterGraph* m_graph = nullptr;
    IFK_Clock* m_clock = nullptr;
    IFK_ErrorList* m_errors = nullptr;
    int32_t m_passMode = FK_PASS_SINGLE;
    int32_t m_hasVideo = 0;
    int32_t m_hasAudio = 0;
    int32_t m_isCapture = 0;
    IFK_Unknown* m_videoStream = nullptr;
    IFK_Unknown* m_audioStream = nullptr;
    QN_PauseFilter* m_videoPause = nullptr;
    QN_PauseFilter* m_audioPause = nullptr;
    IFK_Unknown* m_videoChainEnd = nullptr;
    IFK_Unknown* m_audioChainEnd = nullptr;
    /* The file source left the input's video out: its pictures are
     * narrower or lower than any encoder takes. */
    bool m_videoPicturesTooSmall = false;
    /* The input's sound lost as the source opened because its scratch
     * file could not be written: the cause line, else empty. */
    std::string m_audioScratchCause;
    /* Why the file source refused the input, in the file's own terms, for
     * the line under the error; empty when it gave no reason. */
    std::string m_importRefusal;
    /* Why a cut's output holds one medium only: the input's other stream
     * ends at or before the start time; empty otherwise. */
    std::string m_endedBeforeStart;
    /* takenAndLeftAside() of the set-up, said once the run went through. */
    std::string m_inputChoice;
    int32_t m_videoWidth = 0;
    int32_t m_videoHeight = 0;
    double m_videoFrameRate = 0;
    IFK_Unknown* m_partnerHook = nullptr;
    IFK_Unknown* m_referenceTime = nullptr;
    std::vector<IFK_Unknown*> m_videoEncoders;
    std::vector<IFK_Unknown*> m_audioEncoders;
    std::vector<std::string> m_statisticsNames;
    /* By statistics name: how long (s) the last picture given to that video
     * encoder lasts, one period of the rate its audience is coded at. */
    std::map<std::string, double> m_picturePeriods;
    std::vector<int32_t> m_audioGroups;
    /* Why the last audio encoder chain refused the input's sound, for the
     * line under the error; empty when it gave no reason. */
    std::string m_audioRefusal;
    std::vector<std::string> m_videoLevels;
    std::vector<IFK_Properties*> m_audioSettings;
    IFK_OutputSession* m_fileSession = nullptr;
    /* Something had the output file's name before this run created its
     * output session: a failed run leaves it. */
    bool m_fileOutputWasThere = false;
    /* The file output holds its finished file under a temporary name
     * ("holdOutput"): this run places it at the output's name only when
     * the run succeeds. Empty while none waits. */
    std::string m_waitingFile;
    std::string m_waitingTarget;
    bool m_waitingWhole = false;
    /* The reason a failed close of the file output found while the run's
     * file still took its room on the disk; -1 when none was looked for. */
    int m_fileOutputReason = -1;
    /* The file output wrote units ahead of the other streams once more
     * than its bound was held: the warning it gave, empty when none. */
    std::string m_heldBoundWarning;
    /* The configured bound the file output could not read, as its line;
     * empty when none. */
    std::string m_heldBoundRefused;
    std::vector<FileStream> m_fileStreams;
    /* After a stop: where the file's media ends (seconds), -1 before. */
    double m_stoppedAt = -1;
    IFK_OutputSession* m_sdpSession = nullptr;
    IFK_OutputSession* m_broadcastSession = nullptr;
    /* Why the last close of the broadcast session failed, when it says so
     * (a live stream that could send nothing), else empty. */
    std::string m_closeReason;
    double m_captureDuration = -1;
    int64_t m_captureTimeLimit = 0;
    int64_t m_captureStartTime = 0;
    double m_encodingDuration = -1;
    double m_encodingEnd = -1; /* where the encoded range ends on the input's time line, s */
    PreviewSwitch* m_inputSwitch = nullptr;
    PreviewSwitch* m_filteredSwitch = nullptr;
    DD_WindowFilter* m_inputVideoPreview = nullptr;
    DD_WindowFilter* m_filteredVideoPreview = nullptr;
    QN_AudioPreviewFilter* m_inputAudioPreview = nullptr;
    QN_AudioPreviewFilter* m_filteredAudioPreview = nullptr;
    int32_t m_inputAudioConnected = 0;
    int32_t m_inputVideoConnected = 0;
    int32_t m_filteredAudioConnected = 0;
    int32_t m_filteredVideoConnected = 0;
    int32_t m_nextVideoStreamId = 201;
    int32_t m_nextAudioStreamId = 101;
    int32_t m_computePSNR = 0;
    double m_previewPosition = 0;
    std::string m_compatibleBrands;
    std::map<int32_t, AudioGroup> m_audioGroupTable;
    int32_t m_lastAudioGroup = 0;
    CQN_CaptureDeviceCache* m_cache = nullptr;
    IQN_Job* m_job = nullptr;
    /* Job markings collected by the audience walk. */
    bool m_r5Audio = false;
    bool m_r5Video = false;
    bool m_h264 = false;
    int32_t m_audienceCount = 0;
};

#endif /* CQN_GRAPHBUILDER_H */
