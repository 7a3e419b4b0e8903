// The engine's picture path over its frame-level encoder.
#pragma once
#include "KV_EngineSeams.h"

class KV_Engine;

// Builds the path for an engine; the path reaches the engine's current
// KV_Encoder on every call (init replaces it).
std::unique_ptr<KV_PicturePath> KV_CreatePicturePath(KV_Engine* engine);
