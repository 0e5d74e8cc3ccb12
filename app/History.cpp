#include "app/History.h"

void HistorySwitch(int) {}
void HistoryEndCmd(std::string_view, int) {}
void SelHistoryInit() {}
void TextCmdInit() {}
void DrawobjCmdInit() {}
