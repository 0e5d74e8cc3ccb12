#include "ui/UiMenu.h"

// Nothing is read from the setup files yet: the program starts without menus, buttons and
// valuators, which the terminal device has no use for anyway.
void UiMenuCreateBar() {}
void UiMenuCreatePopup() {}
void UiCmdFieldsCreate() {}
void UiValuatorCreate() {}
void UiShowSelInit() {}
void UiSwitch() {}
