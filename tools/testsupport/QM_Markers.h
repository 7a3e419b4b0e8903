// Marker clips for whole jobs: moving pictures with a white picture and a
// 1 kHz beep at the same instants, over a chord and pink noise, made by
// ffmpeg; and the markers found again in any file by ffmpeg's decode, each
// on the file's own time line from its earliest stream's start.
#pragma once

#include "QM_AudioMeasure.h"
#include "QM_TestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace qmtest {

constexpr double kMarkerLength = 0.08;

// The markers' expression in t for ffmpeg's filters.
inline std::string markerExpression(const std::vector<double>& markers)
{
    std::string e;
    for (double m : markers)
        e += (e.empty() ? "" : "+") + std::string("between(t,") + std::to_string(m) + "," +
             std::to_string(m + kMarkerLength - 0.001) + ")";
    return e;
}

// The ffmpeg command that writes the lossless source: 320x240 pictures at
// the rate given (25/s unless told), stereo sound at 48 kHz, seconds long,
// with the markers. The noise under the tones is drawn from a fixed seed,
// so a generator's printed seed gives back the very input that failed.
inline std::string markerSourceCommand(const std::string& path, double seconds, const std::vector<double>& markers,
                                       int pictureRate = 25)
{
    const std::string d = std::to_string(seconds);
    const std::string m = markerExpression(markers);
    return "ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=s=320x240:r=" + std::to_string(pictureRate) + ":d=" + d +
           " -f lavfi -i anoisesrc=color=pink:seed=20261217:sample_rate=48000:amplitude=0.04:d=" + d +
           " -filter_complex \"[0:v]drawbox=c=white:t=fill:enable='" + m +
           "',format=yuv420p[v];aevalsrc='0.1*sin(2*PI*220*t)+0.08*sin(2*PI*277.2*t)+0.06*sin(2*PI*329.6*t)"
           "+0.5*sin(2*PI*1000*t)*(" + m + ")':s=48000:d=" + d +
           "[b];[1:a][b]amix=inputs=2:normalize=0,pan=stereo|c0=c0|c1=c0[a]\" -map '[v]' -map '[a]'"
           " -c:v ffv1 -c:a pcm_s16le '" + path + "'";
}

// The rate the beeps are measured at, and the samples of each 2 ms step.
constexpr int kBeepRate = 8000, kBeepWindow = 16;

// The 1 kHz beeps' onsets (s) in mono samples at kBeepRate: the steps
// whose beep level passes half its peak, having been below a fifth of it
// since the previous onset.
inline std::vector<double> beepOnsetsIn(const std::vector<float>& x)
{
    std::vector<double> level;
    for (size_t i = 0; i + kBeepWindow <= x.size(); i += kBeepWindow) {
        double s = 0, c = 0;
        for (int k = 0; k < kBeepWindow; ++k) {
            const double phase = 2 * M_PI * 1000.0 * static_cast<double>(i + k) / kBeepRate;
            s += x[i + k] * std::sin(phase);
            c += x[i + k] * std::cos(phase);
        }
        level.push_back(2 * std::hypot(s, c) / kBeepWindow);
    }
    const double peak = level.empty() ? 0 : *std::max_element(level.begin(), level.end());
    std::vector<double> onsets;
    bool on = false;
    for (size_t i = 0; i < level.size() && peak > 0; ++i) {
        if (!on && level[i] > 0.5 * peak) {
            onsets.push_back(static_cast<double>(i * kBeepWindow) / kBeepRate);
            on = true;
        } else if (on && level[i] < 0.2 * peak) {
            on = false;
        }
    }
    return onsets;
}

// The 1 kHz beeps' onsets (s) in a file's sound as ffmpeg plays it, from
// the earliest stream's start.
inline std::vector<double> beepOnsets(const std::string& file)
{
    const std::string raw = file + ".beeps.f32";
    run("ffmpeg -v error -nostdin -y -i '" + file + "' -vn -af aresample=async=1:first_pts=0 -ac 1 -ar " +
        std::to_string(kBeepRate) + " -f f32le '" + raw + "' 2>&1");
    const std::vector<float> x = qm_test::readFloats(raw);
    std::remove(raw.c_str());
    return beepOnsetsIn(x);
}

// The onset nearest t among those given, or 1e9 when none is within a
// tenth of a second: a marker's beep found for its picture.
inline double nearestOnset(const std::vector<double>& onsets, double t)
{
    double best = 1e9;
    for (double o : onsets)
        if (std::fabs(o - t) < std::fabs(best - t))
            best = o;
    return std::fabs(best - t) <= 0.1 ? best : 1e9;
}

// The white pictures' first times (s) in what ffmpeg's signalstats
// filter printed with metadata=print:key=lavfi.signalstats.YAVG.
inline std::vector<double> whitePicturesIn(const std::string& log)
{
    static const std::regex time("pts_time:([-0-9.]+)"), luma("YAVG=([0-9.]+)");
    std::vector<double> list;
    double t = 0;
    bool white = false;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_search(line, m, time))
            t = atof(m[1].str().c_str());
        if (std::regex_search(line, m, luma)) {
            const bool now = atof(m[1].str().c_str()) > 200;
            if (now && !white)
                list.push_back(t);
            white = now;
        }
    }
    return list;
}

// The white pictures' first times (s), on the same time line.
inline std::vector<double> whitePictures(const std::string& file)
{
    const CommandResult r = run("ffmpeg -v error -nostdin -i '" + file +
                                "' -an -vf signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=- -f null - 2>&1");
    return whitePicturesIn(r.out);
}

// How late each beep plays after its white picture (s) in a file; empty,
// with why it is, unless each of the markers was found exactly once.
inline std::vector<double> markerLags(const std::string& file, size_t markers, std::string* why = nullptr)
{
    const std::vector<double> b = beepOnsets(file), f = whitePictures(file);
    if (b.size() != markers || f.size() != markers) {
        if (why)
            *why = std::to_string(b.size()) + " beeps, " + std::to_string(f.size()) + " white pictures of " +
                   std::to_string(markers);
        return {};
    }
    std::vector<double> lags;
    for (size_t i = 0; i < markers; ++i)
        lags.push_back(b[i] - f[i]);
    return lags;
}

// A stream's duration (s) as ffprobe reads it, kind 'v' or 'a'; -1 when
// it does not say.
inline double streamDuration(const std::string& file, char kind)
{
    const CommandResult r = run("ffprobe -v error -select_streams " + std::string(1, kind) +
                                ":0 -show_entries stream=duration -of csv=p=0 '" + file + "'");
    return r.out.empty() || r.out[0] < '0' || r.out[0] > '9' ? -1 : atof(r.out.c_str());
}

}  // namespace qmtest
