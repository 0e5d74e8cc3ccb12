// The setup files of the window's menus, command buttons and valuators: one input read by every
// reader.
#include "ui/UiSetup.h"
#include "files/GFile.h"
#include "fuzz/FuzzUtil.h"

#include <string_view>

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    GFileSetErrorHandler(fuzz::QuietGFile);
    fuzz::Seed("menubar", "# menus\nF File\n\nH  Help\n-skipped\n");
    fuzz::Seed("menu", "entry O \"Open Vesk\" 'OpenVesk a.param'\naccel Ctrl<Key>o Ctrl+O\n"
                       "pullright M Macros\n  entry S Std XMacStand\n  pullright D 'Deep'\n"
                       "    entry Z Zoom\n  end\nend\nentry Q Quit\nend\nentry A after\n");
    fuzz::Seed("buttons", "ignored\nbutton Pick all\nhelp the pipeline\nNoise\nSegment 1 2\n"
                          "button\nbutton One\nLevel 0.5\n");
    fuzz::Seed("valuators", "Zoom ZoomAbs a 0.1 10 1 1\n'Rotate x' RotateX r -180 180 0 0\n"
                            "bad Level a 1 1 0 1\nhuge Level a 0 1e300 6 0\n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // A memory file: the readers see it through the same calls as a file on disk.
    const std::string path = "uisetup";
    GFileP out = GFileOpenNew(path, GF_MEMORY);
    for (size_t i = 0; i < size; i++)
        GFileWriteChar(out.get(), static_cast<char>(data[i]));
    GFileClose(std::move(out));
    auto readWith = [&path](auto reader) {
        GFileP file = GFileOpenRead(path);
        if (!file)
            return;
        reader(file.get());
        GFileClose(std::move(file));
    };
    readWith(UiReadMenuBar);
    readWith([](GFile *file) {
        std::vector<UiMenuItem> items = UiReadMenu(file);
        // A submenu's entries are one level deeper than it; nothing is deeper than allowed.
        int depth = 0;
        for (const UiMenuItem &item : items) {
            if (item.depth > depth || item.depth > UiMenuDepthMax ||
                item.label.size() > UiLabelMax || item.command.size() > UiCommandMax ||
                item.accelText.size() > UiAccelTextMax)
                __builtin_trap();
            depth = item.kind == UI_ITEM_PULLRIGHT ? item.depth + 1 : item.depth;
        }
        return items;
    });
    readWith(UiReadButtons);
    readWith([](GFile *file) {
        std::vector<UiValuatorDef> vals = UiReadValuators(file);
        for (const UiValuatorDef &v : vals)
            if (!(v.minimum < v.maximum) || v.value < v.minimum || v.value > v.maximum ||
                v.decimals < 0 || v.decimals > 6)
                __builtin_trap();
        return vals;
    });
    return 0;
}
