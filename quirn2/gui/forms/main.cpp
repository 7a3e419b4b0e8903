// qmkstudio: the graphical front end of the encoder.
#include "QN_StartUp.h"

int main(int argc, char** argv) { return QN_RunStudio(argc, argv); }
