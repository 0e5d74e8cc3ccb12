// A UI device for tests that keeps the dialogs and lists the program builds, so that a test
// can look at them and play the user: edit a field, pick an entry, press "OK" or "Cancel".
#pragma once

#include "ui/Pu.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fakedev {

struct Gizmo {
    std::string kind; // "dialog", "filesel", "label", "text", "slider", "list", "radio", "check"
    std::string label;
    std::string text;
    std::vector<std::string> entries;
    std::vector<bool> selected; // list entries added selected
    bool shown = false;
    Gizmo *parent = nullptr;
    struct CB {
        PuGizmoCB func;
        void *clientData;
    };
    std::map<int, CB> cbs;

    void call(int kind, const char *name, void *callData) {
        auto it = cbs.find(kind);
        if (it != cbs.end())
            it->second.func(reinterpret_cast<PuGizmo>(this), name, it->second.clientData, callData);
    }
};

struct State {
    std::vector<std::unique_ptr<Gizmo>> gizmos;
    std::vector<std::string> dialogTitles;
    // Runs when a dialog or file selection box is shown; the default accepts it.
    std::function<void(Gizmo &)> onShow;
    std::vector<std::string> messages;
};

inline State &state() {
    static State s;
    return s;
}

inline Gizmo *of(PuGizmo g) { return reinterpret_cast<Gizmo *>(g); }

inline PuGizmo make(const char *kind, const char *label, PuGizmo parent = nullptr) {
    auto g = std::make_unique<Gizmo>();
    g->kind = kind;
    g->parent = of(parent);
    g->label = label ? label : "";
    state().gizmos.push_back(std::move(g));
    return reinterpret_cast<PuGizmo>(state().gizmos.back().get());
}

inline Gizmo *find(const std::string &kind, const std::string &label) {
    for (auto &g : state().gizmos)
        if (g->kind == kind && g->label == label)
            return g.get();
    return nullptr;
}

inline void press(Gizmo &dialog, int kind) { dialog.call(kind, nullptr, nullptr); }

inline PuDev device() {
    PuDev dev{};
    dev.processEvent = [] {
        // Nobody answers the dialog: give up instead of waiting forever.
        ADD_FAILURE() << "dialog left waiting";
        for (auto &g : state().gizmos)
            if (g->kind == "dialog" || g->kind == "filesel")
                g->call(PU_CB_CANCEL, nullptr, nullptr);
    };
    dev.showMessage = [](int, const char *title, const char *text) {
        state().messages.push_back(std::string(title) + ": " + text);
    };
    dev.createDialog = [](const char *title, int, int) {
        state().dialogTitles.push_back(title);
        return make("dialog", title);
    };
    dev.createFileSelectionBox = [](const char *title, const char *dir, const char *pattern) {
        PuGizmo g = make("filesel", title);
        of(g)->text = std::string(dir) + "|" + pattern;
        return g;
    };
    dev.createLabel = [](PuGizmo d, const char *text) { return make("label", text, d); };
    dev.createTextField = [](PuGizmo d, const char *label, const char *text) {
        PuGizmo g = make("text", label, d);
        of(g)->text = text;
        return g;
    };
    dev.createSlider = [](PuGizmo d, const char *label, float, float, int, float value) {
        PuGizmo g = make("slider", label, d);
        of(g)->text = std::to_string(value);
        return g;
    };
    dev.createButton = [](PuGizmo d, const char *label) { return make("button", label, d); };
    dev.createColorField = [](PuGizmo d, const char *name) { return make("color", name, d); };
    dev.createText = [](PuGizmo d, const char *text, int) {
        PuGizmo g = make("textarea", "", d);
        of(g)->text = text;
        return g;
    };
    // Texts set by the program; a colour field keeps its colour as "r g b".
    dev.setStr = [](PuGizmo g, int attribute, const char *text) {
        if (g && attribute == 0)
            of(g)->text = text;
    };
    dev.setColor = [](PuGizmo g, float r, float gr, float b) {
        if (g)
            of(g)->text = std::to_string(r) + " " + std::to_string(gr) + " " + std::to_string(b);
    };
    dev.createList = [](PuGizmo d, const char *label) { return make("list", label, d); };
    dev.createRadioBox = [](PuGizmo d, const char *label) { return make("radio", label, d); };
    dev.createCheckBox = [](PuGizmo d, const char *label) { return make("check", label, d); };
    dev.addListEntry = [](PuGizmo g, const char *text, int selected) {
        of(g)->entries.push_back(text);
        of(g)->selected.push_back(selected != 0);
    };
    dev.addToggle = [](PuGizmo g, const char *text, int) { of(g)->entries.push_back(text); };
    dev.removeListEntries = [](PuGizmo g, int first, int count) {
        auto &e = of(g)->entries;
        int end = std::min<int>(first + count, static_cast<int>(e.size()));
        if (first < end) {
            e.erase(e.begin() + first, e.begin() + end);
            auto &sel = of(g)->selected;
            sel.erase(sel.begin() + first,
                      sel.begin() + std::min<int>(end, static_cast<int>(sel.size())));
        }
    };
    dev.addGizmoCB = [](PuGizmo g, int kind, PuGizmoCB func, void *clientData, PuFreeCB) {
        if (g)
            of(g)->cbs[kind] = {func, clientData};
    };
    dev.switchGizmo = [](PuGizmo g, int on) {
        if (!g)
            return;
        of(g)->shown = on;
        if (on && (of(g)->kind == "dialog" || of(g)->kind == "filesel") &&
            of(g)->cbs.count(PU_CB_OK)) {
            if (state().onShow)
                state().onShow(*of(g));
            else
                press(*of(g), PU_CB_OK);
        }
    };
    // Gizmos stay allocated, so that a late look at them is no crash; they no longer count.
    dev.destroyGizmo = [](PuGizmo g) {
        if (!g)
            return;
        for (auto &child : state().gizmos)
            if (child->parent == of(g))
                child->kind = "destroyed";
        of(g)->kind = "destroyed";
    };
    return dev;
}

// Makes the fake device current with a fresh state.
inline void install() {
    static PuDev dev;
    dev = device();
    state() = State{};
    PuSetDeviceTable(&dev);
}

} // namespace fakedev
