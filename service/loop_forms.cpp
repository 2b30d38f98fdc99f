// service/loop_forms.cpp - the forms the loop runs (loop_forms.h).
#include "service/loop_forms.h"

namespace {

struct Forms {
    WaitForm wait = WaitForm::kSteps;
    bool quiet_log = false;
};
// Constant-initialised: no static constructor runs.
Forms forms;

}  // namespace

void service_use_wait_form(WaitForm form) { forms.wait = form; }
WaitForm service_wait_form() { return forms.wait; }
void service_use_quiet_log(bool quiet) { forms.quiet_log = quiet; }
bool service_quiet_log() { return forms.quiet_log; }
