/* The output never replaces an input: every spelling of the input's own
 * file as the output (another path, a symbolic or a hard link, a directory
 * batch into its own folder) is refused before anything is written, and a
 * directory batch whose inputs share a name keeps every result. The inputs
 * are made here with ffmpeg; the outputs are read back with ffprobe. */
#include <gtest/gtest.h>

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "QM_ConsoleRunner.h"

namespace {

const std::string kDefaults = QM_SOURCE_DIR "/quirn2/core/data/defaults/";
const char kSameFileText[] = "Input and output files are identical.(Input/Output tab)";

qmtest::TempDir* g_dir = nullptr;

std::string at(const std::string& name) { return g_dir->file(name); }

/* Every entry of a folder (its subfolders' too) with its size, inode and
 * bytes' checksum: what a run must leave as it was. */
std::map<std::string, std::string> snapshot(const std::string& folder)
{
    std::map<std::string, std::string> entries;
    DIR* d = opendir(folder.c_str());
    if (!d)
        return entries;
    while (struct dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = folder + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            for (const auto& inner : snapshot(path))
                entries[name + "/" + inner.first] = inner.second;
            continue;
        }
        const qmtest::CommandResult sum = qmtest::run("cksum < " + shellQuoted(path) + " 2>/dev/null");
        entries[name] = std::to_string(st.st_ino) + " " + std::to_string(st.st_size) + " " +
                        (S_ISLNK(st.st_mode) ? "link" : sum.out);
    }
    closedir(d);
    return entries;
}

std::string canonical(const std::string& path)
{
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

/* Seconds of an AMR file from its frames of 20 ms as ffprobe reads them
 * (its duration figure is an estimate from the bit rate, which silence
 * frames upset); -1 when it cannot be read. */
double amrSeconds(const std::string& path)
{
    const qmtest::CommandResult r = qmtest::run(
        "ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 " + shellQuoted(path));
    return r.exitCode == 0 && !r.out.empty() ? atof(r.out.c_str()) * 0.02 : -1;
}

/* The console program in a folder of the test's choosing, standard error
 * with standard output. */
ConsoleResult runIn(const std::string& folder, const std::vector<std::string>& arguments)
{
    std::string command = "cd " + shellQuoted(folder) + " && " + shellQuoted(consoleProgram());
    for (const std::string& a : arguments)
        command += " " + shellQuoted(a);
    const qmtest::CommandResult r = qmtest::run(command + " 2>&1");
    ConsoleResult result;
    result.out = r.out;
    result.status = r.exitCode;
    return result;
}

class OutputSafety : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        g_dir = new qmtest::TempDir("qm_outsafe");
        ASSERT_FALSE(g_dir->path().empty());
        /* Moving picture and a sounding tone; speech-like beeps in the WAV. */
        ffmpeg("-f lavfi -i \"testsrc2=s=176x144:r=15:d=2\" -f lavfi -i \"sine=f=300:beep_factor=4:d=2:r=16000\" "
               "-c:v libx264 -pix_fmt yuv420p -c:a aac -shortest -movflags +faststart " +
               shellQuoted(at("source.mp4")));
        ffmpeg("-f lavfi -i \"sine=f=220:beep_factor=3:d=2:r=8000\" -ac 1 " + shellQuoted(at("source.wav")));
    }
    static void TearDownTestSuite()
    {
        delete g_dir;
        g_dir = nullptr;
    }
};

/* Each case refuses its run with the same-file message and a line of reason
 * that names the input, leaves the input's bytes and the folder as they
 * were, and creates nothing. */
TEST_F(OutputSafety, EverySpellingOfTheInputIsRefusedAsTheOutput)
{
    struct Spelling
    {
        const char* name;
        /* -i and -o, given the case's folder (holding in.<ext>) */
        std::string (*input)(const std::string& dir, const std::string& ext);
        std::string (*output)(const std::string& dir, const std::string& ext);
        /* run in the case's folder (relative names) */
        bool relative;
        /* made in the folder before the run: "symlink" or "hardlink" to in.<ext> */
        const char* link;
    };
    const Spelling spellings[] = {
        {"dot", [](const std::string& d, const std::string& e) { return d + "/in." + e; },
         [](const std::string& d, const std::string& e) { return d + "/./in." + e; }, false, nullptr},
        {"double slash", [](const std::string& d, const std::string& e) { return d + "/in." + e; },
         [](const std::string& d, const std::string& e) { return d + "//in." + e; }, false, nullptr},
        {"dot dot", [](const std::string& d, const std::string& e) { return d + "/in." + e; },
         [](const std::string& d, const std::string& e) {
             return d + "/../" + d.substr(d.find_last_of('/') + 1) + "/in." + e;
         },
         false, nullptr},
        {"relative input, absolute output", [](const std::string&, const std::string& e) { return "in." + e; },
         [](const std::string& d, const std::string& e) { return d + "/in." + e; }, true, nullptr},
        {"absolute input, relative output", [](const std::string& d, const std::string& e) { return d + "/in." + e; },
         [](const std::string&, const std::string& e) { return "./in." + e; }, true, nullptr},
        {"symbolic link", [](const std::string& d, const std::string& e) { return d + "/in." + e; },
         [](const std::string& d, const std::string&) { return d + "/link.out"; }, false, "symlink"},
        {"hard link", [](const std::string& d, const std::string& e) { return d + "/in." + e; },
         [](const std::string& d, const std::string&) { return d + "/hard.out"; }, false, "hardlink"},
    };
    struct Input
    {
        const char* ext;
        const char* source;
        const char* job;
    };
    const Input inputs[] = {{"mp4", "source.mp4", "3gppr6_singlerate.xml"}, {"wav", "source.wav", "amr.xml"}};
    int index = 0;
    for (const Input& in : inputs) {
        for (const Spelling& s : spellings) {
            const std::string dir = at("case" + std::to_string(index++));
            ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
            const std::string file = dir + "/in." + in.ext;
            ASSERT_EQ(0, qmtest::run("cp " + shellQuoted(at(in.source)) + " " + shellQuoted(file)).exitCode);
            if (s.link && std::string(s.link) == "symlink") {
                ASSERT_EQ(0, symlink(("in." + std::string(in.ext)).c_str(), s.output(dir, in.ext).c_str()));
            }
            if (s.link && std::string(s.link) == "hardlink") {
                ASSERT_EQ(0, link(file.c_str(), s.output(dir, in.ext).c_str()));
            }
            const auto before = snapshot(dir);
            const ConsoleResult r = runIn(s.relative ? dir : g_dir->path(),
                                          {"-j", kDefaults + in.job, "-i", s.input(dir, in.ext), "-o",
                                           s.output(dir, in.ext)});
            const std::string where = std::string(s.name) + " with " + in.ext + "\n" + r.out;
            EXPECT_EQ(1, r.status) << where;
            const std::vector<std::string> lines = linesOf(r.out);
            const auto refusal = std::find(lines.begin(), lines.end(), std::string("Error: ") + kSameFileText);
            ASSERT_NE(lines.end(), refusal) << where;
            ASSERT_NE(lines.end(), refusal + 1) << where;
            /* The reason, on the next line, names the input's file. */
            EXPECT_NE(std::string::npos, (refusal + 1)->find(canonical(file))) << where;
            EXPECT_EQ(std::string::npos, r.out.find("Encoding started...")) << where;
            EXPECT_EQ(before, snapshot(dir)) << where;
        }
    }
}

/* A directory batch writing into its own folder: an MP4 through a job
 * whose outputs are .mp4 files, and a WAV beside a symbolic link that has
 * the name of its AMR output. */
TEST_F(OutputSafety, ADirectoryBatchIntoItsOwnFolderIsRefused)
{
    struct Case
    {
        const char* source;
        const char* input;
        const char* job;
        const char* link; /* a symbolic link to the input under this name, or none */
    };
    const Case cases[] = {{"source.mp4", "in.mp4", "isma.xml", nullptr}, {"source.wav", "in.wav", "amr.xml", "in.amr"}};
    int index = 0;
    for (const Case& c : cases) {
        const std::string dir = at("batch" + std::to_string(index++));
        ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
        const std::string file = dir + "/" + c.input;
        ASSERT_EQ(0, qmtest::run("cp " + shellQuoted(at(c.source)) + " " + shellQuoted(file)).exitCode);
        if (c.link) {
            ASSERT_EQ(0, symlink(c.input, (dir + "/" + c.link).c_str()));
        }
        const auto before = snapshot(dir);
        for (bool withOutput : {true, false}) {
            std::vector<std::string> arguments = {"-j", kDefaults + c.job, "-i", dir};
            if (withOutput)
                arguments.insert(arguments.end(), {"-o", dir});
            const ConsoleResult r = runIn(g_dir->path(), arguments);
            const std::string where = std::string(c.input) + (withOutput ? " with -o" : "") + "\n" + r.out;
            EXPECT_EQ(1, r.status) << where;
            const std::vector<std::string> lines = linesOf(r.out);
            const std::string refusal = "Error: " + file + ": " + kSameFileText;
            const auto line = std::find(lines.begin(), lines.end(), refusal);
            ASSERT_NE(lines.end(), line) << where;
            ASSERT_NE(lines.end(), line + 1) << where;
            EXPECT_NE(std::string::npos, (line + 1)->find(canonical(file))) << where;
            EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "0 of 1 files encoded.")) << where;
            EXPECT_EQ(before, snapshot(dir)) << where;
        }
    }
}

/* a.avi, a.mp4 and a.wav all have the AMR job's output name a.amr: the
 * first keeps it, the others keep their input's extension in theirs, a
 * line says so before any file runs, and the closing line counts them.
 * Each result holds its own input's sound (told apart by duration). */
TEST_F(OutputSafety, ADirectoryBatchKeepsEveryResultOfInputsThatShareAName)
{
    const std::string dir = at("shared");
    ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
    ffmpeg("-f lavfi -i \"testsrc2=s=176x144:r=15:d=1\" -f lavfi -i \"sine=f=440:beep_factor=2:d=1:r=16000\" "
           "-c:v mpeg4 -c:a pcm_s16le -shortest " +
           shellQuoted(dir + "/a.avi"));
    ffmpeg("-f lavfi -i \"testsrc2=s=176x144:r=15:d=2\" -f lavfi -i \"sine=f=300:beep_factor=4:d=2:r=16000\" "
           "-c:v libx264 -pix_fmt yuv420p -c:a aac -shortest -movflags +faststart " +
           shellQuoted(dir + "/a.mp4"));
    ffmpeg("-f lavfi -i \"anoisesrc=d=3:c=pink:r=8000:a=0.3\" -ac 1 " + shellQuoted(dir + "/a.wav"));
    const auto inputs = snapshot(dir);

    const ConsoleResult r = runIn(g_dir->path(), {"-batch", "-j", kDefaults + "amr.xml", "-i", dir});
    EXPECT_EQ(0, r.status) << r.out;
    const std::vector<std::string> lines = linesOf(r.out);
    const std::vector<std::string> expectedNotes = {
        dir + "/a.mp4 would be written to " + dir + "/a.amr, which is the output of " + dir + "/a.avi: written to " +
            dir + "/a.mp4.amr instead.",
        dir + "/a.wav would be written to " + dir + "/a.amr, which is the output of " + dir + "/a.avi: written to " +
            dir + "/a.wav.amr instead.",
    };
    ASSERT_GE(lines.size(), 2u) << r.out;
    /* Said before the first file runs. */
    EXPECT_EQ(expectedNotes, std::vector<std::string>(lines.begin(), lines.begin() + 2)) << r.out;
    EXPECT_EQ(3, std::count(lines.begin(), lines.end(), "Encoding done.")) << r.out;
    EXPECT_EQ("3 of 3 files encoded, 2 under another name than their input's (the name was taken).", lines.back())
        << r.out;
    const struct
    {
        const char* output;
        double seconds;
    } results[] = {{"a.amr", 1}, {"a.mp4.amr", 2}, {"a.wav.amr", 3}};
    for (const auto& result : results)
        EXPECT_NEAR(result.seconds, amrSeconds(dir + "/" + result.output), 0.15) << result.output << "\n" << r.out;
    /* The inputs are as they were. */
    auto after = snapshot(dir);
    for (const auto& result : results)
        after.erase(result.output);
    EXPECT_EQ(inputs, after);
}

} // namespace
