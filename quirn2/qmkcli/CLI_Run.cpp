/* Running jobs from the console: one job, or one job over a directory. */
#include <dirent.h>
#include <stdio.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CLI_Options.h"
#include "CLI_Requests.h"
#include "CQN_ExportTypeList.h"
#include "OS_Log.h"
#include "OS_Time.h"
#include "QN_FileIdentity.h"
#include "QN_Results.h"

namespace {

/* Owns one reference for the length of a scope. */
template <class T> struct Held
{
    T* p = nullptr;
    Held() = default;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() { FK_SafeRelease(p); }
    T* operator->() const { return p; }
    operator T*() const { return p; }
};

OS_Error newBag(IQN_Engine* engine, IFK_Properties** bag)
{
    *bag = nullptr;
    return engine->createProperties(bag);
}

IFK_ErrorList* engineErrors(IQN_Engine* engine)
{
    IFK_ErrorList* errors = nullptr;
    if (engine->getErrors(&errors) != 0)
        return nullptr;
    return errors;
}

std::string formatTime(double seconds)
{
    char text[64];
    CLI_FormatTime(seconds, text, sizeof text, false);
    return text;
}

struct ErrorEntry
{
    std::string text;
    int32_t kind = 0;
};

/* Empties the list and returns what it held. */
std::vector<ErrorEntry> takeEntries(IFK_ErrorList* errors)
{
    std::vector<ErrorEntry> entries;
    if (!errors)
        return entries;
    int32_t count = 0;
    errors->getCount(&count);
    for (int32_t i = 0; i < count; ++i) {
        char text[1024];
        ErrorEntry entry;
        if (errors->getEntry(i, text, sizeof text, &entry.kind) == 0) {
            entry.text = text;
            entries.push_back(entry);
        }
    }
    errors->clear();
    return entries;
}

/* Puts entries back on the list in their order. */
void addEntries(IFK_ErrorList* errors, const std::vector<ErrorEntry>& entries)
{
    for (const ErrorEntry& e : entries) {
        if (e.kind == FK_ERROR_KIND_INFO)
            errors->addInfo(e.text.c_str());
        else if (e.kind == FK_ERROR_KIND_WARNING)
            errors->addWarning(e.text.c_str());
        else
            errors->addError(e.text.c_str());
    }
}

/* Takes the run's warnings off the engine's list, the other entries
 * staying in their order; printed first when asked, in the form of the
 * failure report ("[batch]error=" in front in batch mode, the line the
 * batch window reads). A run that went through also says what it took of
 * the input, as information lines taken and printed with the warnings in
 * their order: plain, and in batch mode behind "[batch]info=", which the
 * batch window keeps on the row without marking it as a warning. */
void takeWarnings(IQN_Engine* engine, bool print)
{
    IFK_ErrorList* errors = engineErrors(engine);
    if (!errors)
        return;
    const bool batch = CLI_CurrentSettings.batch != 0;
    std::vector<ErrorEntry> kept;
    for (const ErrorEntry& e : takeEntries(errors)) {
        if (e.kind == FK_ERROR_KIND_WARNING) {
            if (print)
                printf("%sWarning: %s\n", batch ? "[batch]error=" : "", e.text.c_str());
        } else if (e.kind == FK_ERROR_KIND_INFO && print) {
            printf("%s%s\n", batch ? "[batch]info=" : "", e.text.c_str());
        } else {
            kept.push_back(e);
        }
    }
    addEntries(errors, kept);
    fflush(stdout);
}

/* Puts entries taken before a file's run back in front of what the run
 * left (its warnings are out and taken already). */
void restoreEntries(IFK_ErrorList* errors, const std::vector<ErrorEntry>& before)
{
    if (!errors || before.empty())
        return;
    std::vector<ErrorEntry> entries = before;
    for (const ErrorEntry& e : takeEntries(errors))
        entries.push_back(e);
    addEntries(errors, entries);
}

/* One file's messages, each once (the engine's message and the text of its
 * code are often the same), with the file's name, in the kinds the final
 * report prints: the cause says "Error:", the reasons under it are plain. */
void printFileErrors(const std::string& file, const std::vector<ErrorEntry>& entries)
{
    const char* prefix = CLI_CurrentSettings.batch ? "[batch]error=" : "";
    std::vector<std::string> printed;
    for (const ErrorEntry& e : entries) {
        if (std::find(printed.begin(), printed.end(), e.text) != printed.end())
            continue;
        printed.push_back(e.text);
        const char* kind = e.kind == FK_ERROR_KIND_INFO ? "" : e.kind == FK_ERROR_KIND_WARNING ? "Warning: " : "Error: ";
        printf("%s%s%s: %s\n", prefix, kind, file.c_str(), e.text.c_str());
    }
    fflush(stdout);
}

/* A file's place in the file system: canonical path, and device and inode
 * when it exists. */
struct FileKey
{
    std::string path;
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;

    explicit FileKey(const std::string& name) : path(QN_CanonicalPath(name.c_str()))
    {
        struct stat status;
        if (stat(name.c_str(), &status) == 0) {
            exists = true;
            device = status.st_dev;
            inode = status.st_ino;
        }
    }
    bool sameAs(const FileKey& other) const
    {
        if (exists && other.exists)
            return device == other.device && inode == other.inode;
        return path == other.path;
    }
};

/* One input of a directory batch and the output it is written to. */
struct BatchFile
{
    std::string input;
    std::string output;
};

/* The name after its last '/'. */
std::string fileNameOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

/* Gives every input of a directory batch an output that neither another
 * input nor an earlier file's output already has: outputs are named after
 * their inputs with the export type's extension, so a.mp4 and a.wav would
 * both write a.amr, and a.mov would write over the input a.mp4. A later
 * file whose name is taken keeps its input's extension in its name
 * (a.wav.amr, then a.wav-2.amr ...), and a line says so before any file
 * runs. An output that is the file's own input stays: the job check
 * refuses that file. */
std::vector<BatchFile> planOutputs(const std::vector<BatchFile>& derived, size_t* renamed)
{
    std::vector<FileKey> inputs;
    for (const BatchFile& f : derived)
        inputs.emplace_back(f.input);
    std::vector<FileKey> outputs;
    std::vector<BatchFile> plan;
    *renamed = 0;
    for (size_t i = 0; i < derived.size(); ++i) {
        /* The input that has the name, or the earlier file whose output it
         * is; empty when the name is free. */
        auto takenBy = [&](const std::string& name) -> std::string {
            const FileKey key(name);
            for (size_t j = 0; j < inputs.size(); ++j)
                if (j != i && key.sameAs(inputs[j]))
                    return "the input file " + derived[j].input;
            for (size_t j = 0; j < outputs.size(); ++j)
                if (key.sameAs(outputs[j]))
                    return "the output of " + plan[j].input;
            return std::string();
        };
        std::string output = derived[i].output;
        const std::string owner = takenBy(output);
        if (!owner.empty()) {
            const size_t dot = output.find_last_of('.');
            const size_t slash = output.find_last_of('/');
            const std::string extension =
                dot != std::string::npos && (slash == std::string::npos || dot > slash) ? output.substr(dot) : "";
            const std::string folder = slash == std::string::npos ? "" : output.substr(0, slash + 1);
            const std::string stem = folder + fileNameOf(derived[i].input);
            std::string candidate = stem + extension;
            for (int n = 2; !takenBy(candidate).empty(); ++n)
                candidate = stem + "-" + std::to_string(n) + extension;
            printf("%s would be written to %s, which is %s: written to %s instead.\n", derived[i].input.c_str(),
                   output.c_str(), owner.c_str(), candidate.c_str());
            output = candidate;
            ++*renamed;
        }
        outputs.emplace_back(output);
        plan.push_back(BatchFile{derived[i].input, output});
    }
    fflush(stdout);
    return plan;
}

const char* const kExtensions[] = {".au",  ".avi", ".mov", ".mp4", ".mpg", ".mpeg", ".dv",
                                   ".wav", ".mp3", ".aif", ".aiff", ".wmv", ".wma"};

/* Sound and video files the batch does not take, named after the count so
 * that a camera's or a recorder's files are not passed over in silence:
 * the containers and raw streams cameras, recorders, telephones and other
 * programs write. */
const char* const kOtherMediaExtensions[] = {
    /* video */
    ".264", ".3g2", ".3gp", ".3gpp", ".asf", ".avc", ".divx", ".f4v", ".flv", ".h264", ".h265", ".hevc", ".m1v",
    ".m2t", ".m2ts", ".m2v", ".m4v", ".mj2", ".mjpeg", ".mkv", ".mod", ".mts", ".mxf", ".nut", ".ogm", ".ogv", ".qt",
    ".rm", ".rmvb", ".tod", ".ts", ".vob", ".webm", ".wtv", ".y4m",
    /* sound */
    ".3ga", ".aac", ".ac3", ".aifc", ".amr", ".ape", ".awb", ".caf", ".dts", ".eac3", ".flac", ".gsm", ".m4a", ".m4b",
    ".m4r", ".mka", ".mp2", ".mpa", ".oga", ".ogg", ".opus", ".ra", ".snd", ".spx", ".voc", ".w64", ".weba", ".wv"};

} // namespace

bool CLI_IsDirectory(const char* path)
{
    if (!path)
        return false;
    struct stat status;
    if (stat(path, &status) != 0)
        return false;
    return S_ISDIR(status.st_mode);
}

void CLI_MakeOutputName(std::string& name, const char* directory)
{
    std::string dir = directory ? directory : "";
    if (!dir.empty() && dir.back() != '/')
        dir += '/';
    const size_t slash = name.size() > 1 ? name.find_last_of('/') : std::string::npos;
    const std::string file = slash != std::string::npos && slash >= 1 ? name.substr(slash + 1) : name;
    name = dir + file;
}

OS_Error CLI_ApplyExportExtension(std::string& name, IQN_Engine* engine, const char* jobPath)
{
    Held<IQN_Job> job;
    engine->loadJob(&job.p, jobPath);
    return CLI_ApplyExportExtension(name, engine, job.p);
}

OS_Error CLI_ApplyExportExtension(std::string& name, IQN_Engine* engine, IQN_Job* job)
{
    std::string exportType;
    if (job) {
        IFK_Properties* bag = nullptr;
        if (newBag(engine, &bag) == 0) {
            job->getJobAttributes(bag);
            exportType = bag->getStringDefault("exportType", "");
            bag->Release();
        }
    }
    const char* extension = nullptr;
    CQN_ExportTypeList* types = nullptr;
    if (engine->getExportTypes(&types) == 0 && types) {
        UT_Vector* list = types->getList();
        for (int i = 0; list && i < list->size(); ++i) {
            const CQN_ExportTypeDescriptor* d = static_cast<const CQN_ExportTypeDescriptor*>(list->getAt(i));
            if (!d)
                break;
            if (d->getIdentifier() && exportType == d->getIdentifier())
                extension = d->getFileExtension();
        }
    }
    /* Only the last path component holds the extension: a dot in a folder
     * name is not cut. */
    const size_t slash = name.find_last_of('/');
    const size_t componentStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot >= 1 && dot >= componentStart)
        name.erase(dot);
    name += '.';
    if (extension)
        name += extension;
    return 0;
}

bool CLI_FindInputFiles(const char* directory, const char* extension, std::vector<std::string>& files)
{
    std::string dir = directory ? directory : "";
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    DIR* d = opendir(dir.c_str());
    if (!d)
        return true;
    std::vector<std::string> names;
    while (struct dirent* e = readdir(d))
        names.emplace_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    const size_t extLength = strlen(extension);
    for (const std::string& n : names) {
        /* What a "*<extension>" search matches on a file system that
         * ignores case: the name ends with the extension, letters in any
         * case. The name is not tested again with case, or a camera's
         * DSC_0002.MP4 or REC_0003.WAV would be left out of the batch. */
        if (n.size() < extLength || strcasecmp(n.c_str() + n.size() - extLength, extension) != 0)
            continue;
        files.push_back(dir + n);
    }
    return true;
}

std::vector<std::string> CLI_FindLeftOutMediaFiles(const char* directory)
{
    std::vector<std::string> names;
    std::string dir = directory ? directory : "";
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    DIR* d = opendir(dir.c_str());
    if (!d)
        return names;
    while (struct dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        const size_t dot = name.find_last_of('.');
        if (dot == std::string::npos || dot == 0)
            continue;
        const char* extension = name.c_str() + dot;
        const bool media = std::any_of(std::begin(kOtherMediaExtensions), std::end(kOtherMediaExtensions),
                                       [&](const char* known) { return strcasecmp(extension, known) == 0; });
        struct stat status;
        if (media && stat((dir + name).c_str(), &status) == 0 && S_ISREG(status.st_mode))
            names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const int order = strcasecmp(a.c_str(), b.c_str());
        return order != 0 ? order < 0 : a < b;
    });
    return names;
}

namespace {

/* A directory's batch names each file on its own line before its run. */
bool g_inputNamed = false;

/* What one run carries from step to step. */
struct RunState
{
    IQN_Engine* engine = nullptr;
    Held<IQN_Job> job;
    int32_t capture = 0;
    /* The run takes the file path: a file job, or an input given. */
    bool fileJob = false;
    std::string inputPath;
    bool twoPass = false;
    /* Owned by the engine, never released here. */
    IQN_Session* session = nullptr;
    double duration = 0;
    double startSeconds = 0;
    bool video = false;
    int32_t current = 0;
    int32_t total = 0;
    bool stopped = false;
    /* The second pass of a two-pass job is running: its batch lines count
     * from 50 on. */
    bool secondPass = false;
    /* A "\rEncoding:" line was printed and not ended. */
    bool progressLineOpen = false;
};

/* The capture duration given on the command line, else 0. */
double givenDuration()
{
    const CLI_Settings& s = CLI_CurrentSettings;
    return s.durationGiven && s.duration >= 0 ? s.duration : 0;
}

/* A capture job's duration, or the file input with its name and times,
 * from the command line. */
OS_Error applyInput(RunState& r)
{
    CLI_Settings& s = CLI_CurrentSettings;
    OS_Error err = 0;
    if (r.capture && !s.inputPath) {
        if (s.durationGiven && s.duration >= 0) {
            Held<IFK_Properties> input;
            if ((err = newBag(r.engine, &input.p)) != 0 || (err = r.job->getInput(input)) != 0 ||
                (err = input->setDouble("duration", s.duration)) != 0 || (err = r.job->setInput(input)) != 0)
                return err;
        }
        return 0;
    }
    r.fileJob = true;
    Held<IFK_Properties> input;
    if ((err = newBag(r.engine, &input.p)) != 0 || (err = r.job->getInput(input)) != 0)
        return err;
    if (s.inputPath) {
        if ((err = r.job->setInputKind(0)) != 0 || (err = input->setString("fileName", s.inputPath)) != 0)
            return err;
        r.inputPath = s.inputPath;
    } else {
        r.inputPath = input->getStringDefault("fileName", "");
    }
    if (s.startEndGiven) {
        if (s.startTime >= 0 && (err = input->setDouble("startTime", s.startTime)) != 0)
            return err;
        if (s.endTime >= 0 && (err = input->setDouble("stopTime", s.endTime)) != 0)
            return err;
    }
    if (s.durationGiven) {
        if (s.startTime == -1.0) {
            s.startTime = 0;
            if ((err = input->setDouble("startTime", 0)) != 0)
                return err;
        }
        if ((err = input->setDouble("stopTime", s.startTime + s.duration)) != 0)
            return err;
    }
    return r.job->setInput(input);
}

OS_Error readPassCount(RunState& r)
{
    Held<IFK_Properties> encoding;
    OS_Error err = 0;
    if ((err = newBag(r.engine, &encoding.p)) != 0 || (err = r.job->getEncodingParameters(encoding)) != 0)
        return err;
    r.twoPass = encoding->getIntDefault("numberOfPass", 1) == 2;
    return 0;
}

/* The file output given on the command line (a folder takes the input's
 * name with the export type's extension), or a name derived from the
 * input when the job's file output has none. */
OS_Error applyFileOutput(RunState& r)
{
    CLI_Settings& s = CLI_CurrentSettings;
    int32_t hasFile = 0;
    OS_Error err = 0;
    if ((err = r.job->hasFileOutput(&hasFile)) != 0)
        return err;
    if (s.outputPath) {
        Held<IFK_Properties> out;
        if ((err = newBag(r.engine, &out.p)) != 0)
            return err;
        if (hasFile)
            err = r.job->getFileOutput(out);
        else
            err = r.job->setFileOutputEnabled(1);
        if (err != 0)
            return err;
        std::string outputPath = s.outputPath;
        if (CLI_IsDirectory(s.outputPath)) {
            std::string name = r.inputPath;
            CLI_MakeOutputName(name, s.outputPath);
            CLI_ApplyExportExtension(name, r.engine, r.job.p);
            outputPath = name;
            free(s.outputPath);
            s.outputPath = strdup(name.c_str());
        }
        if ((err = out->setString("fileName", outputPath.c_str())) != 0 || (err = r.job->setFileOutput(out)) != 0)
            return err;
    } else if (hasFile) {
        Held<IFK_Properties> out;
        if ((err = newBag(r.engine, &out.p)) != 0 || (err = r.job->getFileOutput(out)) != 0)
            return err;
        const char* existing = nullptr;
        if (!out->getString("fileName", &existing)) {
            std::string name = r.inputPath;
            CLI_MakeOutputName(name, "");
            CLI_ApplyExportExtension(name, r.engine, r.job.p);
            if ((err = r.job->setFileOutputEnabled(1)) != 0 || (err = out->setString("fileName", name.c_str())) != 0 ||
                (err = r.job->setFileOutput(out)) != 0)
                return err;
        }
    }
    return 0;
}

/* Broadcast output off when asked, and the clip information given. */
OS_Error applyBroadcastAndClipInformation(RunState& r)
{
    CLI_Settings& s = CLI_CurrentSettings;
    int32_t hasBroadcast = 0;
    OS_Error err = 0;
    if ((err = r.job->hasBroadcastOutput(&hasBroadcast)) != 0)
        return err;
    if (hasBroadcast && s.ignoreBroadcastOutput && (err = r.job->setBroadcastOutputEnabled(0)) != 0)
        return err;
    if (!s.clipInfoGiven)
        return 0;
    Held<IFK_Properties> clip;
    if ((err = newBag(r.engine, &clip.p)) != 0 || (err = r.job->getClipInformation(clip)) != 0)
        return err;
    const std::pair<const char*, const char*> texts[] = {{"title", s.title},
                                                         {"author", s.author},
                                                         {"copyright", s.copyright},
                                                         {"mediaKeywords", s.keywords},
                                                         {"description", s.description},
                                                         {"mediaRating", s.rating}};
    for (const auto& t : texts)
        if (t.second && (err = clip->setString(t.first, t.second)) != 0)
            return err;
    return r.job->setClipInformation(clip);
}

/* A start failure outside the engine's codes becomes the front end's own
 * message, the session's reasons (information lines, such as a full disk)
 * staying after it. */
OS_Error reportStartFailure(RunState& r)
{
    const OS_Error err = r.capture ? QN_ERR_CAPTURE_INIT : QN_ERR_START_FAILED;
    if (IFK_ErrorList* errors = engineErrors(r.engine)) {
        std::vector<ErrorEntry> reasons;
        for (const ErrorEntry& e : takeEntries(errors))
            if (e.kind == FK_ERROR_KIND_INFO)
                reasons.push_back(e);
        errors->addError(r.capture ? "Failed to initialize capture device." : "Failed to start encoding.");
        addEntries(errors, reasons);
    }
    return err;
}

/* Sets the job up into a session and starts it. */
OS_Error setUpAndStart(RunState& r)
{
    /* Setting up opens the input, which reads a transport or program
     * stream whole: the operator is told at once that it is being read. */
    if (!r.capture && !r.inputPath.empty() && !g_inputNamed) {
        printf("Reading the input file...\n");
        fflush(stdout);
    }
    OS_Error err = r.engine->setupJob(r.job, &r.session);
    OS_LogInfo("qmkcli", __FILE__, __LINE__, "setupJob ret %x", err);
    if (err != 0)
        return err;
    if (!r.session)
        return OS_ERR_INTERNAL;
    r.session->getDuration(&r.duration);
    r.startSeconds = static_cast<double>(OS_GetCurrentTime()) * 0.001;
    printf("Encoding started...\n");
    fflush(stdout);
    err = r.session->startJob();
    if (err == 0 || (err >= 0x100064 && err <= 0x1000B2))
        return err;
    return reportStartFailure(r);
}

/* current of total as a percentage from 0 to 100 (0 without a total),
 * reckoned wide enough for any pair the session gives. */
int32_t percentOf(int64_t current, int64_t total)
{
    return total > 0 ? static_cast<int32_t>(std::clamp<int64_t>(current * 100 / total, 0, 100)) : 0;
}

/* One poll's progress of the first pass: the display line, or the batch
 * line. */
void printFirstPassProgress(RunState& r)
{
    const CLI_Settings& s = CLI_CurrentSettings;
    int32_t percent = percentOf(r.current, r.total);
    if (s.progress && r.fileJob) {
        if (r.twoPass && r.video)
            percent *= 2;
        const std::string a = formatTime(percent * r.duration * 0.01);
        const std::string b = r.total != 0 ? formatTime(r.duration) : std::string();
        printf("\rEncoding: %s / %s (%d%%%s)   ", a.c_str(), b.c_str(), percent,
               r.twoPass && r.video ? ", 1st pass" : "");
        r.progressLineOpen = true;
    } else if (s.progress) {
        const double elapsed = static_cast<double>(OS_GetCurrentTime()) * 0.001 - r.startSeconds;
        const std::string a = formatTime(elapsed);
        if (r.total != 0)
            printf("\rEncoding: %s / %s (%d%%)   ", a.c_str(), formatTime(givenDuration()).c_str(), percent);
        else
            printf("\rEncoding: %s (indefinite duration)   ", a.c_str());
        r.progressLineOpen = true;
    } else {
        printf("%sprogress=%d\n", "[batch]", percent);
    }
    fflush(stdout);
}

void pollFirstPass(RunState& r)
{
    const CLI_Settings& s = CLI_CurrentSettings;
    while (!r.session->isFinished() && !s.stopRequested) {
        if ((s.progress || s.batch) && r.session->getProgress(&r.current, &r.total) == 0)
            printFirstPassProgress(r);
        OS_Sleep(10);
        r.engine->setStatus(5);
    }
}

/* The second pass that finish started, polled until it ends or is
 * stopped. */
OS_Error pollSecondPass(RunState& r)
{
    const CLI_Settings& s = CLI_CurrentSettings;
    r.secondPass = true;
    while (!r.session->isFinished() && !s.stopRequested) {
        if ((s.progress || s.batch) && r.session->getProgress(&r.current, &r.total) == 0 && r.total > 0) {
            int32_t percent = percentOf(r.current, r.total);
            if (s.progress && r.fileJob) {
                if (r.twoPass)
                    percent = percentOf(int64_t{r.current} * 2 - 100, r.total);
                printf("\rEncoding: %s / %s (%d%%%s)   ", formatTime(percent * r.duration * 0.01).c_str(),
                       formatTime(r.duration).c_str(), percent, r.twoPass ? ", 2nd pass" : "");
                r.progressLineOpen = true;
                fflush(stdout);
            } else if (!s.progress) {
                printf("%sprogress=%d\n", "[batch]", percent);
                fflush(stdout);
            }
        }
        OS_Sleep(10);
        r.engine->setStatus(5);
    }
    r.stopped = s.stopRequested != 0;
    if (r.stopped) {
        printf("Encoding stopped.\n");
        return r.session->stop();
    }
    /* The second pass read the whole input: the run closes as a single
     * pass does, with what the input told (damage, early ends) and the
     * checks of what the file holds. A stop would cut the streams at the
     * shorter's end and say none of it. */
    return r.session->finish();
}

/* After the first pass's loop: the operator's stop, or the end of the
 * input with its second pass. */
OS_Error endPasses(RunState& r)
{
    const CLI_Settings& s = CLI_CurrentSettings;
    OS_Error err = 0;
    r.stopped = s.stopRequested != 0;
    if (r.stopped) {
        printf("Encoding stopped.\n");
        err = r.session->stop();
        if (r.session->isFirstPass()) {
            if (IFK_ErrorList* errors = engineErrors(r.engine)) {
                errors->clear();
                errors->addError("Stopped during first pass, output file will be invalid.");
            }
            return QN_ERR_STOPPED_IN_FIRST_PASS;
        }
        return err;
    }
    if ((err = r.session->finish()) != 0)
        return err;
    if (!s.stopRequested && !r.session->isFinished())
        return pollSecondPass(r);
    return 0;
}

/* After a stopped file job: one last progress line (or "[batch]" line)
 * with what the file holds, which the session reports once stopped.
 * Nothing without progress display or batch mode. A second pass's batch
 * lines counted the first pass as the first half: the last one does too,
 * so that it never shows less than the lines before it. */
void printStoppedProgress(IQN_Session* session, double duration, bool secondPass)
{
    const CLI_Settings& s = CLI_CurrentSettings;
    double held = 0;
    if (!session || (!s.progress && !s.batch) || duration <= 0 || session->getCurrentTime(&held) != 0)
        return;
    const int percent = std::clamp(static_cast<int>(100.0 * held / duration), 0, 100);
    if (s.progress) {
        char a[64], b[64];
        CLI_FormatTime(held, a, sizeof a, true);
        CLI_FormatTime(duration, b, sizeof b, false);
        printf("\rEncoding: %s / %s (%d%%)   \n", a, b, percent);
    } else {
        const int batch = secondPass ? std::clamp(static_cast<int>(50.0 + 50.0 * held / duration), 50, 100) : percent;
        printf("%sprogress=%d\n", "[batch]", batch);
    }
    fflush(stdout);
}

/* The full progress line and the run's final line, its warnings before
 * it. */
void printClosingLines(RunState& r)
{
    const CLI_Settings& s = CLI_CurrentSettings;
    if (r.stopped && r.fileJob)
        printStoppedProgress(r.session, r.duration, r.secondPass);
    if (s.progress && !r.stopped) {
        /* A short job on a busy machine can finish before the first poll:
         * the session is asked once more, so that the closing line has the
         * total its times depend on. */
        if (r.total == 0)
            r.session->getProgress(&r.current, &r.total);
        if (r.fileJob) {
            const std::string d = r.total != 0 ? formatTime(r.duration) : std::string();
            printf("\rEncoding: %s / %s (%d%%%s)   ", d.c_str(), d.c_str(), 100,
                   r.twoPass && r.video ? ", 2nd pass" : "");
        } else if (r.total != 0) {
            const std::string d = formatTime(givenDuration());
            printf("\rEncoding: %s / %s (%d%%)   ", d.c_str(), d.c_str(), 100);
        }
        printf("\n");
    }
    /* A run that ended whole has done all its input: its last batch line
     * says so, whatever the last poll saw. */
    if (!s.progress && s.batch && !r.stopped && (r.fileJob || r.total != 0))
        printf("%sprogress=%d\n", "[batch]", 100);
    /* What the output lacks is said before the line that ends the run,
     * where it is read. */
    takeWarnings(r.engine, true);
    if (!r.stopped)
        printf("Encoding done.\n");
    fflush(stdout);
}

OS_Error runJob(IQN_Engine* engine, const char* jobPath)
{
    RunState r;
    r.engine = engine;
    OS_Error err = engine->loadJob(&r.job.p, jobPath);
    if (err != 0 || (err = r.job->isCapture(&r.capture)) != 0 || (err = applyInput(r)) != 0 ||
        (err = readPassCount(r)) != 0 || (err = applyFileOutput(r)) != 0 ||
        (err = applyBroadcastAndClipInformation(r)) != 0 || (err = setUpAndStart(r)) != 0)
        return err;
    r.video = r.session->hasVideo() != 0;
    pollFirstPass(r);
    if ((err = endPasses(r)) != 0) {
        /* The failure report begins on a line of its own, so that its
         * "Error:" starts the line. */
        if (r.progressLineOpen)
            printf("\n");
        return err;
    }
    printClosingLines(r);
    return 0;
}

} // namespace

OS_Error CLI_RunJob(IQN_Engine* engine, const char* jobPath)
{
    const OS_Error result = runJob(engine, jobPath);
    /* A failed run leaves no output: a warning about what the output holds
     * (a stream left out, an input that ended early) would only mislead
     * beside the failure. */
    if (result != 0)
        takeWarnings(engine, false);
    return result;
}

OS_Error CLI_RunDirectory(IQN_Engine* engine, const char* jobPath)
{
    CLI_Settings& s = CLI_CurrentSettings;
    IFK_ErrorList* errors = engineErrors(engine);
    if (errors)
        errors->AddRef();
    Held<IFK_ErrorList> heldErrors;
    heldErrors.p = errors;

    const std::string inputDirectory = s.inputPath ? s.inputPath : "";
    std::string outputDirectory;
    bool haveOutputDirectory = false;
    if (s.outputPath) {
        outputDirectory = s.outputPath;
        if (!CLI_IsDirectory(s.outputPath)) {
            if (errors)
                errors->addError("Invalid output directory.");
            return QN_ERR_OUTPUT_DIRECTORY;
        }
        haveOutputDirectory = true;
    }
    std::vector<std::string> files;
    for (const char* extension : kExtensions)
        CLI_FindInputFiles(inputDirectory.c_str(), extension, files);
    /* Looked for before the run, which may write its outputs beside them. */
    const std::vector<std::string> otherMedia = CLI_FindLeftOutMediaFiles(inputDirectory.c_str());
    std::string leftOut;
    auto nameLeftOut = [&](const std::vector<BatchFile>& plan) {
        std::string dir = inputDirectory;
        if (dir.empty() || dir.back() != '/')
            dir += '/';
        for (const std::string& name : otherMedia) {
            /* The batch's own outputs of an earlier run are no inputs it
             * passes over. */
            const bool output = std::any_of(plan.begin(), plan.end(),
                                            [&](const BatchFile& f) { return f.output == dir + name; });
            if (!output)
                leftOut += (leftOut.empty() ? "" : ", ") + name;
        }
        if (!leftOut.empty())
            leftOut = "Left out (a directory batch does not take their extensions): " + leftOut;
    };
    if (files.empty()) {
        nameLeftOut({});
        if (errors) {
            errors->addError("No input files have been found.");
            if (!leftOut.empty())
                errors->addInfo(leftOut.c_str());
        }
        return OS_ERR_BAD_PARAMETER;
    }

    auto replace = [](char*& slot, const std::string& text) {
        free(slot);
        slot = strdup(text.c_str());
    };
    /* Every name is derived before the first file runs, so that no file's
     * output can replace another's. */
    std::vector<BatchFile> derived;
    for (const std::string& file : files) {
        std::string name = file;
        if (haveOutputDirectory)
            CLI_MakeOutputName(name, outputDirectory.c_str());
        CLI_ApplyExportExtension(name, engine, jobPath);
        derived.push_back(BatchFile{file, name});
    }
    size_t renamed = 0;
    const std::vector<BatchFile> plan = planOutputs(derived, &renamed);
    nameLeftOut(plan);

    OS_Error lastFailure = 0;
    std::vector<std::string> failed;
    size_t done = 0;
    for (const BatchFile& entry : plan) {
        if (s.stopRequested)
            break;
        const std::string& file = entry.input;
        replace(s.inputPath, file);
        replace(s.outputPath, entry.output);
        printf("Encoding : %s to %s\n", s.inputPath, s.outputPath);
        fflush(stdout);
        const std::vector<ErrorEntry> before = takeEntries(errors);
        g_inputNamed = true;
        const OS_Error result = CLI_RunJob(engine, jobPath);
        g_inputNamed = false;
        /* The output directory, not the last file's output, serves the next
         * file. */
        if (haveOutputDirectory)
            replace(s.outputPath, outputDirectory);
        if (result != 0) {
            if (errors)
                errors->addError(QN_GetResultText(result));
            /* Printed at once and under the file's name: at the end nobody
             * could tell which file a message belongs to. */
            printFileErrors(file, takeEntries(errors));
            failed.push_back(file);
            lastFailure = result;
        } else {
            ++done;
        }
        restoreEntries(errors, before);
    }
    printf("%zu of %zu files encoded", done, plan.size());
    if (renamed != 0)
        printf(", %zu under another name than their input's (the name was taken)", renamed);
    printf(".\n");
    /* In batch mode where the batch window reads it. */
    if (!leftOut.empty())
        printf("%s%s\n", s.batch ? "[batch]error=" : "", leftOut.c_str());
    fflush(stdout);
    /* A failed file is reported even when a later one succeeded; its own
     * messages are already out, the closing line names the files. */
    if (lastFailure != 0 && errors) {
        std::string names;
        for (const std::string& file : failed)
            names += (names.empty() ? "" : ", ") + file;
        char line[256];
        snprintf(line, sizeof line, "%zu of %zu files failed: ", failed.size(), files.size());
        errors->addError((line + names).c_str());
    }
    return lastFailure;
}
