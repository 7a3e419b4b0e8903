// Fixes the configuration file of the graphical program to "tessaro.cfg"
// beside it, before anything reads a configuration key, and says so on
// standard error when that file is there. Runs once per process.
#pragma once

void QN_InitConfigFile();
