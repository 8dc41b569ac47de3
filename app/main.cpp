// quill: the application object runs the whole program (see shell/quill_app.h).
#include "platform/hid/hid.h"
#include "platform/ui/automation.h"
#include "shell/quill_app.h"
#include "sim/scenario.h"

int main(int argc, char** argv) {
    // With QUILL_HID=sim the HID layer's simulated host takes its devices from QUILL_SIM, and the
    // automation channel can plug and unplug simulated devices while the program runs.
    sim::RegisterScenarioLoader();
    if (hid::SimRequested()) ui::AddAutomationCommand("sim", sim::RunSimCommand);
    return theApp.Run(argc, argv);
}
