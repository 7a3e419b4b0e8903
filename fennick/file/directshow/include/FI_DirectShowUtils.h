/* Helper operations over the playback graph: render results, seeking
 * capabilities, formats of media types, pins and renderers. */
#pragma once

#include "DS_Graph.h"

#include <string>
#include <vector>

/* true (failure) unless S_OK, VFW_S_DUPLICATE_NAME, VFW_S_PARTIAL_RENDER,
 * VFW_S_VIDEO_NOT_RENDERED, VFW_S_AUDIO_NOT_RENDERED or VFW_S_RPZA. */
bool FI_RenderFailed(ds::HRESULT result);
/* Seekable only when absolute/forward seeking (0x3) and the duration (0x20)
 * are both there; the other capabilities are only logged. */
bool FI_CheckSeeking(ds::DS_Graph* seeking);
/* Whether the pin has the direction (0 input, 1 output). */
bool FI_PinHasDirection(ds::DS_Pin* pin, int direction);
/* The filter's first pin of the direction, with a reference, or null. */
ds::DS_Pin* FI_FindPin(ds::DS_Filter* filter, int direction);
/* Takes the renderer at index out of the list (its reference to the
 * caller; null when index >= count) and removes every other one from the
 * graph. The list ends empty. */
ds::DS_Filter* FI_KeepOneRenderer(ds::DS_Graph* graph, std::vector<ds::DS_Filter*>& renderers, unsigned index);
/* Logs (info, "MEDIATYPE") how a VIDEOINFOHEADER2 or MPEG-2 video type
 * says its fields are laid out and may be shown; the lines logged, or empty
 * for any other type. Diagnostic only. */
std::string FI_DescribeInterlace(const ds::AM_MEDIA_TYPE* mt);
/* true with the PCM wave format's rate and channels. */
bool FI_GetPcmFormat(const ds::AM_MEDIA_TYPE* mt, int* rate, int* channels);
/* Width, height, frame rate (25 when AvgTimePerFrame < 10), fourcc
 * "RGBA"/"I420" and bits (24, 32, 0) of a video type; false for another format type. */
bool FI_GetVideoFormat(const ds::AM_MEDIA_TYPE* mt, int* width, int* height, float* rate, uint32_t* fourcc, int* bits);
/* The shape of one pixel, width:height, of a video type: from a
 * VIDEOINFOHEADER2's picture aspect ratio and the picture's size, 1:1 for
 * a plain VIDEOINFOHEADER or a ratio that says nothing; reduced. */
void FI_GetPixelAspect(const ds::AM_MEDIA_TYPE* mt, int* num, int* den);
/* The display warning of the decoder that feeds an input pin (through the
 * filters between), or empty. */
std::string FI_UpstreamDisplayWarning(ds::DS_Pin* input);
/* Whether the duration of the stream that feeds an input pin is only the
 * demuxer's estimate from the bit rate. */
bool FI_UpstreamDurationEstimated(ds::DS_Pin* input);
/* The file whose stream feeds an input pin (through its decoder and the
 * filters between) and that stream's index in it; null and -1 when none
 * does. */
const AVFormatContext* FI_UpstreamFileStream(ds::DS_Pin* input, int* stream);
/* What a graph takes of its file, in the file's own terms: the streams
 * its audio (0) and video (1) branches read and the program that holds
 * each when the file holds several; the file's streams read by neither,
 * comma-separated. Empty texts for what there is not. */
struct FI_StreamChoice {
    std::string taken[2];
    std::string program[2];
    std::string leftAside;
};
/* The choice of the branches that end in the two filters (null: no such
 * branch). */
FI_StreamChoice FI_DescribeStreamChoice(ds::DS_Filter* audioEnd, ds::DS_Filter* videoEnd);
/* Sorts the graph's filters (references added): audio renderers, and the
 * PCM-taking filters without an output that RenderFile connected; video
 * renderers. DV decoders are set to full resolution and not listed. */
void FI_ListRenderers(ds::DS_Graph* graph, std::vector<ds::DS_Filter*>& audio, std::vector<ds::DS_Filter*>& video);
/* When *pin belongs to a "Morgan Stream Switcher", the switcher leaves the
 * graph and *pin becomes the pin that fed it; false when that fails. */
bool FI_RemoveMorganFilter(ds::DS_Graph* graph, ds::DS_Pin** pin);
/* The renderer's media duration in seconds (milliseconds precision). */
bool FI_GetRendererDuration(ds::DS_Filter* filter, float* seconds);
/* Puts the colour space converter between upstream and the RGB24 grabber,
 * trying its input as RGB32, RGB565, RGB555, RGB8, YVYU, then UYVY; true with
 * the converter (reference to the caller) left in the graph. */
bool FI_InsertColourConverter(ds::DS_Graph* graph, ds::DS_Pin* upstream, ds::DS_Pin* grabberIn, ds::DS_Pin* grabberOut,
                              ds::DS_Pin* nullIn, ds::DS_Filter** converter);
