/* Time texts of the console's options ("[[[d:]h:]m:]s[.f]"). */
#include <stdint.h>
#include <string.h>

#include <string>

#include "CLI_Options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    /* An option word ends at its first zero, as on a command line. */
    const char* text = reinterpret_cast<const char*>(data);
    const std::string word(text, size > 0 ? strnlen(text, size) : 0);
    double seconds = 0.0;
    CLI_ParseTime(word.c_str(), &seconds);
    return 0;
}
