// quill: the application object runs the whole program (see shell/quill_app.h).
#include "shell/quill_app.h"
#include "sim/scenario.h"

int main(int argc, char** argv) {
    // With QUILL_HID=sim the HID layer's simulated host takes its devices from QUILL_SIM.
    sim::RegisterScenarioLoader();
    return theApp.Run(argc, argv);
}
