// Times ffprobe and ffmpeg read in a file for whole-job tests: the numbers
// of a listing, the decoded pictures' times and where the beeps of a tone
// start in the sound.
#pragma once

#include "QM_AudioMeasure.h"
#include "QM_Checked.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace qmtest {

// The lines of a listing that start with a number, as numbers.
inline std::vector<double> numbers(const std::string& text)
{
    std::vector<double> values;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && (std::isdigit(static_cast<unsigned char>(line[0])) || line[0] == '-'))
            values.push_back(atof(line.c_str()));
    return values;
}

// Presentation times of the decoded pictures.
inline std::vector<double> pictureTimes(const std::string& file)
{
    std::string out;
    sh("ffprobe -v error -select_streams v:0 -show_entries frame=best_effort_timestamp_time:side_data=none "
       "-of csv=p=0 '" + file + "'", &out);
    return numbers(out);
}

// Where the beeps of beepHz start, the sound measured at audioRate: the
// beep's level over 2 ms windows first passing half its peak, more than
// 0.3 s after the previous start.
inline std::vector<double> beepTimes(const std::string& file, int audioRate, double beepHz)
{
    const std::string pcm = file + ".f32";
    sh("ffmpeg -v error -nostdin -y -i '" + file + "' -map 0:a:0 -af aresample=async=1:first_pts=0 -ac 1 -ar " +
       std::to_string(audioRate) + " -f f32le '" + pcm + "'");
    const std::vector<float> x = qm_test::readFloats(pcm);
    const size_t window = audioRate / 500, hop = window / 4;
    std::vector<std::pair<double, double>> level;
    double peak = 0;
    for (size_t i = 0; i + window <= x.size(); i += hop) {
        double c = 0, s = 0;
        for (size_t k = i; k < i + window; ++k) {
            const double phase = 2 * M_PI * beepHz * static_cast<double>(k) / audioRate;
            c += x[k] * std::cos(phase);
            s += x[k] * std::sin(phase);
        }
        level.emplace_back(static_cast<double>(i) / audioRate, std::hypot(c, s));
        peak = std::max(peak, level.back().second);
    }
    std::vector<double> starts;
    bool above = false;
    for (const auto& [t, v] : level) {
        if (v > peak / 2 && !above && (starts.empty() || t - starts.back() > 0.3))
            starts.push_back(t);
        above = v > peak / 2;
    }
    return starts;
}

}  // namespace qmtest
