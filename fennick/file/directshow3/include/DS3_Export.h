/* The DirectShow file-source library's one export. Programs that create an
 * engine link libdsvane3.so and register it with
 * FK_RegisterDirectShow3FileSource. */
#pragma once

#include "IFK_ComponentFactory.h"
#include "IFK_Properties.h"

class IFK_Source;

/* The source with count 0, or null without memory; *result gets 0 or the
 * failure of opening the file. */
extern "C" IFK_Source* createDirectShow3FileSource(IFK_ComponentFactory* factory, IFK_Properties* properties,
                                                   int* result);
