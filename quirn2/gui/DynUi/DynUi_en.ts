<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>IOBroadcast</name>
    <message>
        <source>rtp</source>
        <translation>RTP streaming (SDP file)</translation>
    </message>
    <message>
        <source>pushServerAccountBased</source>
        <translation>Push to server (account-based)</translation>
    </message>
    <message>
        <source>pushServerPasswordOnly</source>
        <translation>Push to server (password only)</translation>
    </message>
    <message>
        <source>pushServerMulticast</source>
        <translation>Push to server (multicast)</translation>
    </message>
    <message>
        <source>pullServer</source>
        <translation>Pull server</translation>
    </message>
</context>
<context>
    <name>DynUi</name>
    <message>
        <source>keyFramePeriodInMs</source>
        <translation>Key frame period</translation>
    </message>
    <message>
        <source>maxFrameRate</source>
        <translation>Maximum frame rate</translation>
    </message>
    <message>
        <source>level</source>
        <translation>Level</translation>
    </message>
    <message>
        <source>videoMode</source>
        <translation>Video mode</translation>
    </message>
    <message>
        <source>encodingComplexity</source>
        <translation>Encoding complexity</translation>
    </message>
    <message>
        <source>sourceNature</source>
        <translation>Source nature</translation>
    </message>
    <message>
        <source>motionEstimationMethod</source>
        <translation>Motion estimation</translation>
    </message>
    <message>
        <source>multiThreadedOptimization</source>
        <translation>Threads</translation>
    </message>
    <message>
        <source>allowBitRateUnderflow</source>
        <translation>Allow bit rate underflow</translation>
    </message>
    <message>
        <source>limitMaxBitRate</source>
        <translation>Limit maximum bit rate</translation>
    </message>
    <message>
        <source>ViVBRperiodInSeconds</source>
        <translation>VBR period</translation>
    </message>
    <message>
        <source>qualityFactor</source>
        <translation>Quality factor</translation>
    </message>
    <message>
        <source>useVideoPacket</source>
        <translation>Use video packets</translation>
    </message>
    <message>
        <source>videoPacketLength</source>
        <translation>Video packet length</translation>
    </message>
    <message>
        <source>useDataPartition</source>
        <translation>Use data partitioning</translation>
    </message>
    <message>
        <source>useRVLC</source>
        <translation>Use reversible VLC</translation>
    </message>
    <message>
        <source>useHEC</source>
        <translation>Use header extension code</translation>
    </message>
    <message>
        <source>useSpatialFilter</source>
        <translation>Use spatial filter</translation>
    </message>
    <message>
        <source>spatialFilterThreshold</source>
        <translation>Spatial filter threshold</translation>
    </message>
    <message>
        <source>writeTimecodesInStream</source>
        <translation>Write time codes in stream</translation>
    </message>
    <message>
        <source>advancedVideoSettings</source>
        <translation>Advanced video settings</translation>
    </message>
    <message>
        <source>vbvSizeInMs</source>
        <translation>VBV buffer size</translation>
    </message>
    <message>
        <source>searchRange</source>
        <translation>Search range</translation>
    </message>
    <message>
        <source>minQStep</source>
        <translation>Minimum quantiser</translation>
    </message>
    <message>
        <source>maxQStep</source>
        <translation>Maximum quantiser</translation>
    </message>
    <message>
        <source>SpecificASProfileSettings</source>
        <translation>Advanced Simple profile settings</translation>
    </message>
    <message>
        <source>useQuarterPel</source>
        <translation>Use quarter-pel motion</translation>
    </message>
    <message>
        <source>useGMC</source>
        <translation>Use global motion compensation</translation>
    </message>
    <message>
        <source>GMCTransformModel</source>
        <translation>GMC transform model</translation>
    </message>
    <message>
        <source>iBbetweenP</source>
        <translation>B frames between P frames</translation>
    </message>
    <message>
        <source>useInterlaced</source>
        <translation>Interlaced coding</translation>
    </message>
    <message>
        <source>numRefFrame</source>
        <translation>Reference frames</translation>
    </message>
    <message>
        <source>useLoopFilter</source>
        <translation>Loop filter mode</translation>
    </message>
    <message>
        <source>picOrderCountType</source>
        <translation>Picture order count type</translation>
    </message>
    <message>
        <source>deActivateQPel</source>
        <translation>Deactivate quarter-pel motion</translation>
    </message>
    <message>
        <source>useInterSearch16x16</source>
        <translation>Use inter search16x16</translation>
    </message>
    <message>
        <source>useInterSearch16x8</source>
        <translation>Use inter search16x8</translation>
    </message>
    <message>
        <source>useInterSearch8x16</source>
        <translation>Use inter search8x16</translation>
    </message>
    <message>
        <source>useInterSearch8x8</source>
        <translation>Use inter search8x8</translation>
    </message>
    <message>
        <source>useInterSearch8x4</source>
        <translation>Use inter search8x4</translation>
    </message>
    <message>
        <source>useInterSearch4x8</source>
        <translation>Use inter search4x8</translation>
    </message>
    <message>
        <source>useAdaptativeSpatialFilter</source>
        <translation>Adaptive spatial filter</translation>
    </message>
    <message>
        <source>useSeiMessage</source>
        <translation>Write SEI messages</translation>
    </message>
    <message>
        <source>minIDRPeriod</source>
        <translation>Minimum IDR period</translation>
    </message>
    <message>
        <source>maxIDRPeriod</source>
        <translation>Maximum IDR period</translation>
    </message>
    <message>
        <source>qcstep</source>
        <translation>Initial quantiser</translation>
    </message>
    <message>
        <source>uiAspectRatioInfo</source>
        <translation>Aspect ratio indicator</translation>
    </message>
    <message>
        <source>uiAspectRatioWidth</source>
        <translation>Aspect ratio width</translation>
    </message>
    <message>
        <source>uiAspectRatioHeight</source>
        <translation>Aspect ratio height</translation>
    </message>
    <message>
        <source>useOverScan</source>
        <translation>Overscan information</translation>
    </message>
    <message>
        <source>overscanLeft</source>
        <translation>Overscan left</translation>
    </message>
    <message>
        <source>overscanRight</source>
        <translation>Overscan right</translation>
    </message>
    <message>
        <source>overscanTop</source>
        <translation>Overscan top</translation>
    </message>
    <message>
        <source>overscanBottom</source>
        <translation>Overscan bottom</translation>
    </message>
    <message>
        <source>bitRate</source>
        <translation>Bit rate</translation>
    </message>
    <message>
        <source>samplingRate</source>
        <translation>Sampling rate</translation>
    </message>
    <message>
        <source>channelMode</source>
        <translation>Channels</translation>
    </message>
    <message>
        <source>useMS</source>
        <translation>Mid/side stereo</translation>
    </message>
    <message>
        <source>useDTX</source>
        <translation>Discontinuous transmission (DTX)</translation>
    </message>
    <message>
        <source>codecFlavor</source>
        <translation>Codec flavour</translation>
    </message>
    <message>
        <source>bps</source>
        <translation>bit/s</translation>
    </message>
    <message>
        <source>bytes</source>
        <translation>bytes</translation>
    </message>
    <message>
        <source>fps</source>
        <translation>fps</translation>
    </message>
    <message>
        <source>kHz</source>
        <translation>kHz</translation>
    </message>
    <message>
        <source>ms</source>
        <translation>ms</translation>
    </message>
    <message>
        <source>s</source>
        <translation>s</translation>
    </message>
    <message>
        <source>videoEncoder</source>
        <translation>Video codec:</translation>
    </message>
    <message>
        <source>audioEncoder</source>
        <translation>Audio codec:</translation>
    </message>
    <message>
        <source>videoKbpsLabel</source>
        <translation>kbps</translation>
    </message>
</context>
<context>
    <name>videoEncoder</name>
    <message>
        <source>mpeg4sp</source>
        <translation>MPEG-4 Simple Profile</translation>
    </message>
    <message>
        <source>h263</source>
        <translation>H.263</translation>
    </message>
    <message>
        <source>h264</source>
        <translation>H.264</translation>
    </message>
    <message>
        <source>bexaVideo8</source>
        <translation>BexaVideo 8</translation>
    </message>
    <message>
        <source>bexaVideo9</source>
        <translation>BexaVideo 9</translation>
    </message>
    <message>
        <source>bexaVideo10</source>
        <translation>BexaVideo 10</translation>
    </message>
    <message>
        <source>noVideo</source>
        <translation>No video</translation>
    </message>
</context>
<context>
    <name>audioEncoder</name>
    <message>
        <source>aac</source>
        <translation>AAC</translation>
    </message>
    <message>
        <source>aacPlus</source>
        <translation>aacPlus (HE-AAC)</translation>
    </message>
    <message>
        <source>enhancedAacPlus</source>
        <translation>Enhanced aacPlus (HE-AAC v2)</translation>
    </message>
    <message>
        <source>amrnb</source>
        <translation>AMR-NB</translation>
    </message>
    <message>
        <source>amrwb</source>
        <translation>AMR-WB</translation>
    </message>
    <message>
        <source>qcelp</source>
        <translation>QCELP</translation>
    </message>
    <message>
        <source>mp3</source>
        <translation>MP3</translation>
    </message>
    <message>
        <source>bexaAudio</source>
        <translation>BexaAudio</translation>
    </message>
</context>
<context>
    <name>channelMode</name>
    <message>
        <source>stereo</source>
        <translation>Stereo</translation>
    </message>
    <message>
        <source>mono</source>
        <translation>Mono</translation>
    </message>
</context>
<context>
    <name>encodingComplexity</name>
    <message>
        <source>high</source>
        <translation>High</translation>
    </message>
    <message>
        <source>medium</source>
        <translation>Medium</translation>
    </message>
    <message>
        <source>low</source>
        <translation>Low</translation>
    </message>
</context>
<context>
    <name>level</name>
    <message>
        <source>Automatic</source>
        <translation>Automatic</translation>
    </message>
    <message>
        <source>0</source>
        <translation>0</translation>
    </message>
    <message>
        <source>0b</source>
        <translation>0b</translation>
    </message>
    <message>
        <source>1</source>
        <translation>1</translation>
    </message>
    <message>
        <source>2</source>
        <translation>2</translation>
    </message>
    <message>
        <source>3</source>
        <translation>3</translation>
    </message>
    <message>
        <source>10</source>
        <translation>10</translation>
    </message>
    <message>
        <source>20</source>
        <translation>20</translation>
    </message>
    <message>
        <source>30</source>
        <translation>30</translation>
    </message>
    <message>
        <source>45</source>
        <translation>45</translation>
    </message>
    <message>
        <source>1b</source>
        <translation>1b</translation>
    </message>
    <message>
        <source>1.1</source>
        <translation>1.1</translation>
    </message>
    <message>
        <source>1.2</source>
        <translation>1.2</translation>
    </message>
    <message>
        <source>1.3</source>
        <translation>1.3</translation>
    </message>
    <message>
        <source>2.1</source>
        <translation>2.1</translation>
    </message>
    <message>
        <source>2.2</source>
        <translation>2.2</translation>
    </message>
    <message>
        <source>3.1</source>
        <translation>3.1</translation>
    </message>
    <message>
        <source>3.2</source>
        <translation>3.2</translation>
    </message>
    <message>
        <source>4</source>
        <translation>4</translation>
    </message>
    <message>
        <source>4.1</source>
        <translation>4.1</translation>
    </message>
    <message>
        <source>4.2</source>
        <translation>4.2</translation>
    </message>
    <message>
        <source>5</source>
        <translation>5</translation>
    </message>
    <message>
        <source>5.1</source>
        <translation>5.1</translation>
    </message>
</context>
<context>
    <name>motionEstimationMethod</name>
    <message>
        <source>normal</source>
        <translation>Normal</translation>
    </message>
    <message>
        <source>fast</source>
        <translation>Fast</translation>
    </message>
</context>
<context>
    <name>sourceNature</name>
    <message>
        <source>natural</source>
        <translation>Natural</translation>
    </message>
    <message>
        <source>synthetic</source>
        <translation>Synthetic</translation>
    </message>
</context>
<context>
    <name>videoMode</name>
    <message>
        <source>normal</source>
        <translation>Normal</translation>
    </message>
    <message>
        <source>sharp</source>
        <translation>Sharp</translation>
    </message>
    <message>
        <source>smooth</source>
        <translation>Smooth</translation>
    </message>
    <message>
        <source>slideShow</source>
        <translation>Slide show</translation>
    </message>
</context>
</TS>
