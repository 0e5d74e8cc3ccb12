// Menus, command buttons and valuators built from setup files, the switches of the interface
// elements, and the selection display in the status line.
#pragma once

void UiMenuCreateBar();
void UiMenuCreatePopup();
void UiCmdFieldsCreate();
void UiValuatorCreate();
void UiShowSelInit();
void UiSwitch();
