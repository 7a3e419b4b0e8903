// Each test process logs into a file of its own, so a test can look for the
// warnings its case produced.
#pragma once

#include <string>

namespace autest {

// Every line logged by this process so far.
std::string loggedText();
// Number of logged lines containing the text.
int countLogged(const std::string& text);

}  // namespace autest
