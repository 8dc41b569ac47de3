// quill: the application object runs the whole program (see shell/quill_app.h).
#include "shell/quill_app.h"

int main(int argc, char** argv) { return theApp.Run(argc, argv); }
