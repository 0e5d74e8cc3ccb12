// Commands run in-process on the terminal device with the status line on, a clean data model
// and engine, and synthetic spectra written into a temporary directory.
#pragma once

#include "app/Arg.h"
#include "app/Break.h"
#include "app/Cip.h"
#include "app/ExPick.h"
#include "app/History.h"
#include "data/Dh.h"
#include "data/Prim.h"
#include "data/Sel.h"
#include "engine/Peak.h"
#include "graph/GraphDraw.h"
#include "spectrum/SpecSynth.h"
#include "tests/files/TempDir.h"
#include "ui/Pu.h"
#include "ui/PuTTY.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

class CmdFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        PuReset();
        PuTTYReset();
        ASSERT_EQ(PuSetDevice("TTY"), 0);
        ASSERT_EQ(PuInit("PELTRIX", nullptr, nullptr), 0);
        PuSwitchTextField(PU_FIELD_STATUS, 1);
        HistoryReset();
        CipReset();
        ArgReset();
        BreakResetAll();
        GraphDrawReset();
        DhReset();
        PrimReset();
        SelReset();
        PropReset();
        AttrReset();
        ExPickReset();
        DhInit();
        std::filesystem::create_directories(dir.file("help"));
        CipInit(dir.file("help"));
    }
    void TearDown() override {
        DhReset();
        PrimReset();
        SelReset();
        HistoryReset();
        CipReset();
        ArgReset();
        BreakResetAll();
        PuReset();
        PuTTYReset();
    }

    // A 2D spectrum of size x size points, 1 ppm per point from 10 ppm at point 0.
    static SynthSpec square(int size) {
        SynthSpec s;
        s.dim = 2;
        s.sizes[0] = s.sizes[1] = size;
        s.smx[0] = s.smx[1] = std::min(size, 16);
        s.shift0[0] = s.shift0[1] = 10.0f;
        s.sweep[0] = s.sweep[1] = static_cast<float>(size);
        return s;
    }

    // A 3D spectrum of 16 points per dimension, 1 ppm per point from 10 ppm at point 0, with one
    // peak in the middle.
    static SynthSpec cube() {
        SynthSpec s;
        s.dim = 3;
        for (int d = 0; d < 3; d++) {
            s.sizes[d] = 16;
            s.smx[d] = 8;
            s.shift0[d] = 10.0f;
            s.sweep[d] = 16.0f;
        }
        s.peaks.push_back({{8, 8, 8}, {3, 3, 3}, 1000, 0});
        return s;
    }

    // Writes the spectrum and opens it with the command; the new record.
    DhSpec *open(const SynthSpec &s, const std::string &name) {
        std::string path = dir.file(name + ".param");
        std::string error;
        EXPECT_EQ(SynthWrite(s, SYNTH_VESK16, path, false, &error), 0) << error;
        EXPECT_EQ(exec("OpenVesk " + path), 0) << err;
        DhSpec *last = nullptr;
        for (DhSpec *r = DhSpecFirst(); r; r = DhSpecNext(r))
            last = r;
        return last;
    }

    // Spectra 1.. of the names, 16 x 16 points each, with peaks 1.. of the amplitudes, made as
    // records directly (without OpenVesk) so that the peaks' values are exactly these.
    void makeSpectra(const std::vector<std::string> &names, const std::vector<float> &amps) {
        SynthSpec s = square(16);
        s.smx[0] = s.smx[1] = 8;
        s.sweep[0] = s.sweep[1] = 10.0f;
        for (const std::string &name : names) {
            std::string path = dir.file(name + ".param");
            std::string error;
            ASSERT_EQ(SynthWrite(s, SYNTH_VESK16, path, false, &error), 0) << error;
            DhSpec *spec = DhSpecNew(path, 1);
            ASSERT_NE(spec, nullptr);
            DhSpecSetName(spec, name);
            for (float amp : amps) {
                AppPeak tmpl;
                tmpl.amplitude = amp;
                DhPeakNew(spec, AppAddPeak(DhSpecGetApp(spec), tmpl));
            }
        }
    }

    // Runs the command line; standard error (messages and status lines) goes to err.
    int exec(const std::string &line) {
        testing::internal::CaptureStderr();
        int res = CipExecCmd(line);
        err = testing::internal::GetCapturedStderr();
        return res;
    }

    static void selectOnly(const std::vector<DhSpec *> &recs) {
        PropRef sel = PropGetRef("selected", 0);
        for (DhSpec *r = DhSpecFirst(); r; r = DhSpecNext(r))
            DhSpecSetProp(sel, r, 0);
        for (DhSpec *r : recs)
            DhSpecSetProp(sel, r, 1);
    }

    static std::vector<DhSpec *> recordsOfKind(int kind) {
        std::vector<DhSpec *> out;
        for (DhSpec *r = DhSpecFirst(); r; r = DhSpecNext(r))
            if (DhSpecGetType(r) == kind)
                out.push_back(r);
        return out;
    }

    static int peakRecords(const DhSpec *spec) { return ListSize(spec->peaks.get()); }

    TempDir dir;
    std::string err;
};
