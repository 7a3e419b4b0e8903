/* previewdump -j JOB [-i IN] [--position S] [--input-source N]
 *             [--filtered-source N] --out DIR
 *
 * Sets the job up with an input and a filtered video preview in two
 * 320x240 windows, chooses the preview sources, runs the preview refresh,
 * draws both previews and writes each window's picture area as
 * DIR/input.ppm and DIR/filtered.ppm. */
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "CQN_Engine.h"
#include "DDP_Device.h"
#include "IQN_Engine.h"

namespace {

int usage()
{
    fprintf(stderr, "usage: previewdump -j JOB [-i IN] [--position S] [--input-source N] [--filtered-source N] "
                    "--out DIR\n");
    return 1;
}

bool writePpm(const std::string& path, uintptr_t window, int32_t width, int32_t height)
{
    std::vector<uint8_t> rgb;
    if (width <= 0 || height <= 0 || !DDP_ReadWindow(window, 0, 0, width, height, &rgb))
        return false;
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    fprintf(f, "P6\n%d %d\n255\n", width, height);
    const bool ok = fwrite(rgb.data(), 1, rgb.size(), f) == rgb.size();
    return fclose(f) == 0 && ok;
}

} // namespace

int main(int argc, char** argv)
{
    const char* jobPath = nullptr;
    const char* input = nullptr;
    const char* outDir = nullptr;
    double position = 0;
    int inputSource = 0, filteredSource = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc)
            return usage();
        if (a == "-j")
            jobPath = argv[++i];
        else if (a == "-i")
            input = argv[++i];
        else if (a == "--position")
            position = atof(argv[++i]);
        else if (a == "--input-source")
            inputSource = atoi(argv[++i]);
        else if (a == "--filtered-source")
            filteredSource = atoi(argv[++i]);
        else if (a == "--out")
            outDir = argv[++i];
        else
            return usage();
    }
    if (!jobPath || !outDir)
        return usage();
    mkdir(outDir, 0755);

    uintptr_t inputWindow = 0, filteredWindow = 0;
    if (DDP_CreateWindow("input preview", 20, 20, 320, 240, &inputWindow) != 0 ||
        DDP_CreateWindow("filtered preview", 360, 20, 320, 240, &filteredWindow) != 0) {
        fprintf(stderr, "previewdump: no display\n");
        return 1;
    }

    IQN_Engine* engine = nullptr;
    if (QN_CreateEngine(&engine) != 0)
        return 1;
    int rc = 0;
    IQN_Job* job = nullptr;
    IQN_Session* session = nullptr;
    OS_Error err = engine->createInputPreview(reinterpret_cast<void*>(inputWindow));
    if (err == 0)
        err = engine->createFilterPreview(reinterpret_cast<void*>(filteredWindow));
    if (err == 0)
        err = engine->loadJob(&job, jobPath);
    if (err == 0 && input) {
        IFK_Properties* bag = nullptr;
        engine->createProperties(&bag);
        job->getInput(bag);
        bag->setString("fileName", input);
        err = job->setInput(bag);
        bag->Release();
    }
    if (err == 0) {
        /* A build that succeeded with a warning keeps its session. */
        err = engine->setupJob(job, &session);
        if (err != 0 && session)
            printf("setupJob warning %x\n", static_cast<unsigned>(err));
    }
    if (!session) {
        fprintf(stderr, "previewdump: job set-up failed: %x\n", static_cast<unsigned>(err));
        rc = 1;
    } else {
        session->setPreviewPosition(position);
        session->selectInputPreviewSource(inputSource);
        session->selectFilteredPreviewSource(filteredSource);
        printf("refreshPreviews %x\n", static_cast<unsigned>(session->refreshPreviews()));
        session->setInputVideoPreviewRect(0, 0, 320, 240);
        session->setFilteredVideoPreviewRect(0, 0, 320, 240);
        printf("connected input-video=%d filtered-video=%d input-audio=%d filtered-audio=%d\n",
               session->isInputVideoPreviewConnected(), session->isFilteredVideoPreviewConnected(),
               session->isInputAudioPreviewConnected(), session->isFilteredAudioPreviewConnected());
        float a = 0, b = 0, c = 0, d = 0;
        session->getInputAudioLevels(&a, &b);
        session->getFilteredAudioLevels(&c, &d);
        printf("levels input=%.1f,%.1f filtered=%.1f,%.1f\n", a, b, c, d);
        int32_t iw = 0, ih = 0, fw = 0, fh = 0;
        engine->getInputPreviewSize(&iw, &ih);
        engine->getFilterPreviewSize(&fw, &fh);
        printf("input %dx%d\n", iw, ih);
        printf("filtered %dx%d\n", fw, fh);
        const std::string dir = outDir;
        if (!writePpm(dir + "/input.ppm", inputWindow, iw, ih) ||
            !writePpm(dir + "/filtered.ppm", filteredWindow, fw, fh)) {
            fprintf(stderr, "previewdump: cannot read the windows back\n");
            rc = 1;
        }
    }
    FK_SafeRelease(job);
    engine->Release();
    DDP_DestroyWindow(inputWindow);
    DDP_DestroyWindow(filteredWindow);
    return rc;
}
