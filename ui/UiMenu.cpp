#include "ui/UiMenu.h"

#include "files/ParHandler.h"
#include "ui/Pu.h"

// Nothing is read from the setup files yet: the program starts without menus, buttons and
// valuators, which the terminal device has no use for anyway.
void UiMenuCreateBar() {}
void UiMenuCreatePopup() {}
void UiCmdFieldsCreate() {}
void UiValuatorCreate() {}
void UiShowSelInit() {}
// Of the switches only the status line exists so far; it carries what each command did.
void UiSwitch() {
    if (!ParDefined("SwitchStatus"))
        ParSetIntVal("SwitchStatus", 1);
    PuSwitchTextField(PU_FIELD_STATUS, ParGetIntVal("SwitchStatus") != 0);
}
