// ffmpeg-made media files shared by the playback-graph tests.
#pragma once

#include "QM_TestSupport.h"

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace dstest {

/* Made once into the test programs' folder and shared by the test
 * processes: each file is written under a temporary name, then renamed. */
struct Fixtures {
    std::string dir = "dshow_fixtures";
    bool ok = true;
    void make(const std::string& name, const std::string& args)
    {
        const std::string path = dir + "/" + name;
        if (!qmtest::readFile(path).empty())
            return;
        const std::string tmp = dir + "/tmp" + std::to_string(getpid()) + "_" + name;
        ok = ok && qmtest::run("ffmpeg -v error -y " + args + " " + tmp + " 2>&1").exitCode == 0 &&
             rename(tmp.c_str(), path.c_str()) == 0;
    }
    Fixtures()
    {
        mkdir(dir.c_str(), 0755);
        make("clip.mp4", "-f lavfi -i testsrc2=size=176x144:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 "
                         "-t 1 -c:v libx264 -pix_fmt yuv420p -c:a aac -ac 2");
        make("clip.avi", "-f lavfi -i testsrc2=size=102x76:rate=25 -f lavfi -i sine=frequency=500:sample_rate=8000 "
                         "-t 1 -c:v mjpeg -c:a pcm_u8");
        make("three.mkv", "-f lavfi -i testsrc=size=64x48:rate=25 -f lavfi -i sine=frequency=300:sample_rate=48000 "
                          "-f lavfi -i sine=frequency=600:sample_rate=48000 -f lavfi -i sine=frequency=900:sample_rate=48000 "
                          "-map 0 -map 1 -map 2 -map 3 -t 1 -c:v libvpx -c:a libvorbis");
        /* Pictures 1 s long at 25 a second, then a jump of 30 s in their
         * times, then 1 s more; made as MP4 and copied into Matroska, which
         * then declares the mean picture length over the jump. */
        make("jump.mp4", "-f lavfi -i testsrc2=size=176x144:rate=25:duration=2 -vf \"setpts='PTS+gte(T\\,1)*30/TB'\" "
                         "-fps_mode passthrough -c:v libx264 -bf 3 -pix_fmt yuv420p");
        make("jump.mkv", "-i " + dir + "/jump.mp4 -c copy");
        make("tone.wav", "-f lavfi -i sine=frequency=500:sample_rate=22050 -t 1 -c:a pcm_s16le");
        /* Three seconds in the containers whose seek lands by their clock
         * or on a key picture stored before pictures shown earlier: H.264
         * with a key picture every 2 s in a transport stream, MPEG-2 with
         * two B pictures in open groups of 12 in a program stream, H.264
         * with B pictures and a key picture a second in AVI. */
        const std::string three = "-f lavfi -i testsrc2=size=176x144:rate=25 -f lavfi -i "
                                  "sine=frequency=440:sample_rate=48000 -t 3 -pix_fmt yuv420p ";
        make("gop.ts", three + "-c:v libx264 -preset ultrafast -x264-params keyint=50:scenecut=0 -c:a mp2 -f mpegts");
        make("gop.mpg", three + "-c:v mpeg2video -bf 2 -g 12 -c:a mp2 -f vob");
        make("gop.avi", three + "-c:v libx264 -preset ultrafast -bf 2 -x264-params keyint=25:scenecut=0 -c:a libmp3lame");
    }
    std::string operator()(const char* name) const { return dir + "/" + name; }
};

inline const Fixtures& fixtures()
{
    static Fixtures f;
    return f;
}


} // namespace dstest
