/*
 * Keeps a nesting count of active breaks and an interruption flag that stays set once raised. The
 * outermost BreakActivate clears the flag and informs the activate callback. BreakCheck asks the
 * check function only every interval calls, and only while a break is active and not yet
 * interrupted.
 */
#include "app/Break.h"

namespace {

int neverInterrupted() { return 0; }

int BreakLevel = 0;
int Interrupted = 0;
int CallCount = 0;
BreakCheckFunc CheckFunc = neverInterrupted;
BreakActivateFunc ActivateFunc = nullptr;

} // namespace

void BreakSetCheck(BreakCheckFunc func) { CheckFunc = func ? func : neverInterrupted; }

void BreakSetActivate(BreakActivateFunc func) { ActivateFunc = func; }

void BreakActivate(int on) {
    if (on) {
        BreakLevel++;
        if (BreakLevel == 1) {
            Interrupted = 0;
            if (ActivateFunc)
                ActivateFunc(1);
        }
    } else if (BreakLevel > 0) {
        BreakLevel--;
        if (BreakLevel == 0 && ActivateFunc)
            ActivateFunc(0);
    }
}

int BreakCheck(int interval) {
    CallCount++;
    // With interval 10, every tenth call polls; a single counter serves all callers.
    if (CallCount >= interval && !Interrupted && BreakLevel > 0) {
        Interrupted = CheckFunc() ? 1 : 0;
        CallCount = 0;
    }
    return Interrupted;
}

// An interruption inside an active break stays visible to the rest of that work.
void BreakReset() {
    if (BreakLevel == 0)
        Interrupted = 0;
}

int BreakInterrupted() { return Interrupted; }

void BreakResetAll() {
    BreakLevel = 0;
    Interrupted = 0;
    CallCount = 0;
    CheckFunc = neverInterrupted;
    ActivateFunc = nullptr;
}
